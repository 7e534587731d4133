/*
 * Collects streamed characters in a fixed buffer and passes them to the output file's descriptor.
 * A full buffer, a flush and commit() all go through drain(), which empties the buffer or ends the
 * program.
 */
#include "exiting_output_stream.h"

#include <cerrno>
#include <utility>

#include "checked_output.h"

namespace host_tools {

ExitingOutputStream::Buffer::Buffer(OutputFile& file, std::string program)
    : file_(file), program_(std::move(program)) {
    setp(bytes_.data(), bytes_.data() + bytes_.size());
}

void ExitingOutputStream::Buffer::drain() {
    const auto size = static_cast<std::size_t>(pptr() - pbase());
    if (!write_all(file_.fd(), pbase(), size)) {
        // Saved first because the close and unlink in discard() may change errno before the
        // message is built.
        const int error = errno;
        file_.discard();
        exit_on_write_failure(program_, file_.name(), error);
    }
    setp(bytes_.data(), bytes_.data() + bytes_.size());
}

ExitingOutputStream::Buffer::int_type ExitingOutputStream::Buffer::overflow(int_type ch) {
    drain();
    if (!traits_type::eq_int_type(ch, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
    }
    return traits_type::not_eof(ch);
}

int ExitingOutputStream::Buffer::sync() {
    drain();
    return 0;
}

ExitingOutputStream::ExitingOutputStream(const std::string& path, std::string program)
    : std::ostream(nullptr), file_(path), buffer_(file_, std::move(program)) {
    // The base class is built before buffer_, so it starts without a buffer; rdbuf() attaches it
    // and clears the bad state that a null one sets.
    rdbuf(&buffer_);
}

void ExitingOutputStream::commit() {
    buffer_.drain();
    file_.commit();
}

} // namespace host_tools
