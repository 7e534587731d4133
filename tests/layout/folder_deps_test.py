#!/usr/bin/env python3
"""scripts/folder-deps on small trees: each way a folder can come to depend on another (an
include, a linked target, a path in a CMakeLists), alone one way and closing a loop."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1)


def run_on(tree):
    with tempfile.TemporaryDirectory() as root:
        for path, text in tree.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as out:
                out.write(text)
        return subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)


# b's header, included by a: a depends on b.
A_INCLUDES_B = {'a/x.cpp': '#include "y.h"\n', 'b/y.h': 'int y;\n'}
# a's target links b's: a depends on b.
A_LINKS_B = {'a/CMakeLists.txt': 'add_library(la x.cpp)\ntarget_link_libraries(la PUBLIC lb)\n',
             'b/CMakeLists.txt': 'add_library(lb y.cpp)\n'}


class FolderDeps(unittest.TestCase):
    def test_one_way_passes_and_each_back_edge_is_named_with_its_cause(self):
        cases = [
            ('include one way', A_INCLUDES_B, None),
            ('link one way', A_LINKS_B, None),
            ('a header of its own folder', {'a/x.cpp': '#include "x.h"\n', 'a/x.h': ''}, None),
            ('a system header', {'a/x.cpp': '#include "stdio.h"\n'}, None),
            ('include back', {**A_INCLUDES_B, 'b/y.cpp': '#include "x.h"\n', 'a/x.h': ''},
             'b/y.cpp:1 includes "x.h"'),
            ('link back', {**A_LINKS_B, 'b/CMakeLists.txt':
                           'add_library(lb y.cpp)\ntarget_link_libraries(lb PRIVATE la)\n'},
             'lb links la'),
            ('a source of the other folder built here',
             {**A_INCLUDES_B, 'b/CMakeLists.txt': 'add_library(lb y.cpp ../a/x.cpp)\n'},
             'names ../a/x.cpp'),
            ('a loop through three folders',
             {**A_INCLUDES_B, 'b/CMakeLists.txt': 'add_library(lb y.cpp)\n'
              'target_link_libraries(lb lc)\n', 'c/CMakeLists.txt':
              'add_library(lc z.cpp)\ntarget_include_directories(lc PUBLIC ../a)\n'},
             'names ../a'),
        ]
        for name, tree, cause in cases:
            with self.subTest(name):
                result = run_on(tree)
                self.assertEqual(result.returncode, 0 if cause is None else 1, result.stdout)
                if cause is None:
                    self.assertIn('all one way', result.stdout)
                else:
                    self.assertIn(cause, result.stdout)


if __name__ == '__main__':
    unittest.main()
