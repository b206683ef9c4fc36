// SPDX-License-Identifier: GPL-3.0-or-later
// Where the checkout and the build keep what a test program reads and runs. Each program compiles
// its own tests/helpers/paths.cpp with its own values (zv_test_paths in tests/helpers/CMakeLists.txt),
// so that no other source's compile names a folder of the checkout or the build, and a clone in
// another folder finds those compiles in ccache. A path the program wasn't given doesn't link.
#pragma once

namespace zelvar::testing {

// Of the checkout.
const char* fixtures_dir();     // tests/fixtures
const char* stage_for_user();   // tests/helpers/stage_for_user.sh
const char* mac_words();        // cmake/tests/mac_words.txt, the one list of the Mac's words
const char* json_doc();         // docs/zelvar-json.md
const char* metrics_unit();     // the metrics service's unit, before configuring

// Of the build.
const char* root_stand_in();       // the setuid-root stand-in for pkexec
const char* renders_dir();         // renders/ of the program's build folder, for pictures to look at
const char* fsck_tool();           // halvora-fsck
const char* read_health_tool();    // halvora-read-health
const char* run_self_test_tool();  // halvora-run-self-test
const char* halvora_executable();  // the application's executable
const char* testkey_module();      // its desktop module with the tests' release key
const char* engine_library();      // zelvar_ffi
const char* helper_driver();       // the install helper as a program of its own

}  // namespace zelvar::testing
