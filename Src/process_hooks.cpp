// The standard library's process hooks on the chip. There is no process to end or signal: they
// are reached only when formatting runs out of heap and asserts, and then the system halts.
extern "C" {

void _exit(int status) {
    (void)status;
    for (;;) {
    }
}

int _kill(int pid, int sig) {
    (void)pid;
    (void)sig;
    return -1;
}

int _getpid(void) {
    return 1;
}

} // extern "C"
