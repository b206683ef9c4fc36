// SPDX-License-Identifier: GPL-3.0-or-later
// A test program's paths, from the definitions its zv_test_paths gives this file alone.
#include "test_helpers/paths.hpp"

// Turns each path macro that is defined for this compile into a function returning it, used inside
// the namespace so that it matches the header's declaration. Each value has to arrive as a quoted
// string literal, whose static storage keeps the returned pointer valid for the whole run.
#define ZV_PATH(function, definition) \
    const char* function() { return definition; }

namespace zelvar::testing {

#ifdef ZV_FIXTURES_DIR
// Without the guard, an undefined ZV_FIXTURES_DIR would stay a bare identifier in the return
// statement and stop this file compiling, even for a program that never calls fixtures_dir.
ZV_PATH(fixtures_dir, ZV_FIXTURES_DIR)
#endif
#ifdef ZV_STAGE_FOR_USER
ZV_PATH(stage_for_user, ZV_STAGE_FOR_USER)
#endif
#ifdef ZV_MAC_WORDS
ZV_PATH(mac_words, ZV_MAC_WORDS)
#endif
#ifdef ZV_JSON_DOC
ZV_PATH(json_doc, ZV_JSON_DOC)
#endif
#ifdef HALVORA_METRICS_UNIT
ZV_PATH(metrics_unit, HALVORA_METRICS_UNIT)
#endif
#ifdef ZV_ROOT_STAND_IN
ZV_PATH(root_stand_in, ZV_ROOT_STAND_IN)
#endif
#ifdef HALVORA_RENDERS_DIR
ZV_PATH(renders_dir, HALVORA_RENDERS_DIR)
#endif
#ifdef ZV_FSCK_TOOL
ZV_PATH(fsck_tool, ZV_FSCK_TOOL)
#endif
#ifdef ZV_READ_HEALTH_TOOL
ZV_PATH(read_health_tool, ZV_READ_HEALTH_TOOL)
#endif
#ifdef ZV_RUN_SELF_TEST_TOOL
ZV_PATH(run_self_test_tool, ZV_RUN_SELF_TEST_TOOL)
#endif
#ifdef HALVORA_EXECUTABLE
ZV_PATH(halvora_executable, HALVORA_EXECUTABLE)
#endif
#ifdef HALVORA_TESTKEY_MODULE
ZV_PATH(testkey_module, HALVORA_TESTKEY_MODULE)
#endif
#ifdef HALVORA_ENGINE_LIBRARY
ZV_PATH(engine_library, HALVORA_ENGINE_LIBRARY)
#endif
#ifdef HALVORA_HELPER_DRIVER
ZV_PATH(helper_driver, HALVORA_HELPER_DRIVER)
#endif

}  // namespace zelvar::testing
