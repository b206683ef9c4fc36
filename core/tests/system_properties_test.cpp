// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "system/properties.hpp"
#include "system/sys.hpp"

namespace system_cf_test {

using namespace zelvar;
using platform::PropertyValue;

namespace {

// Checks how property values turn into JSON and how registry handles are counted. The conversion
// tests build values in memory, convert them starting at depth 0 and compare the dumped text, so
// escaping and key order count too. The last test builds a two-entry registry, walks it through
// handles and reads the registry's count of outstanding ones, which must return to zero once they
// go out of scope.
std::string dumped(const PropertyValue& v) { return json::dump(system::properties::to_json_depth(&v, 0)); }

TEST(SystemProperties, ValuesConvertByType) {
    EXPECT_EQ(dumped(PropertyValue::integer(-1)), "-1");
    EXPECT_EQ(dumped(PropertyValue::real(2.5)), "2.5");
    EXPECT_EQ(dumped(PropertyValue::boolean(true)), "true");
    // The literal is split because a hex escape takes every hex digit after it, so \xff followed
    // directly by b would read as one escape. The invalid byte comes out as U+FFFD, the bytes EF
    // BF BD.
    EXPECT_EQ(dumped(PropertyValue::string("a\xff"
                                           "b")),
              "\"a\xEF\xBF\xBD"
              "b\"");
    // The explicit length of 8 carries the zero byte and "here" into the value; the converted text
    // ends at the zero.
    EXPECT_EQ(dumped(PropertyValue::string(std::string("cut\0here", 8))), "\"cut\"");
    EXPECT_EQ(dumped(PropertyValue::data(std::string("\x0a\xff\x00", 3))), "\"<0aff00>\"");
    EXPECT_EQ(dumped(PropertyValue::data("")), "\"<>\"");
    // Only the first 64 of the 100 bytes are printed, as 128 hex digits, and an ellipsis marks the
    // cut.
    EXPECT_EQ(
        dumped(PropertyValue::data(std::string(100, '\x01'))), "\"<" + [] {
            std::string s;
            for (int i = 0; i < 64; ++i) s += "01";
            return s;
        }() + "\u2026>\"");
    EXPECT_EQ(dumped(PropertyValue::url("file:///tmp/x")), "\"file:///tmp/x\"");
    EXPECT_EQ(dumped(PropertyValue::uuid(
                  std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef", 16))),
              "\"12345678-9ABC-DEF0-0123-456789ABCDEF\"");
    EXPECT_EQ(dumped(PropertyValue::date(0)), "null");
    EXPECT_EQ(dumped(PropertyValue::real(std::numeric_limits<double>::quiet_NaN())), "null");
    EXPECT_EQ(system::properties::to_json_depth(nullptr, 0), json::Value(nullptr));
    EXPECT_EQ(system::properties::string(nullptr), std::nullopt);
    PropertyValue n = PropertyValue::integer(5);
    // A number is not turned into text: anything but a string gives no value.
    EXPECT_EQ(system::properties::string(&n), std::nullopt);
}

TEST(SystemProperties, DictionariesDropUnsupportedValuesAndSortKeys) {
    PropertyValue inner = PropertyValue::dictionary();
    inner.set("x", PropertyValue::integer(1));
    PropertyValue d = PropertyValue::dictionary();
    d.set("zeta", PropertyValue::string("s"));
    d.set("when", PropertyValue::date(1));
    d.set("nan", PropertyValue::real(std::nan("")));
    d.set("alpha", inner);
    d.set_raw(PropertyValue::integer(7), PropertyValue::string("key is no text"));
    PropertyValue arr = PropertyValue::array();
    // An unsupported value in an array becomes null, so later elements keep their positions; in a
    // dictionary its key is dropped.
    arr.push(PropertyValue::date(1)).push(PropertyValue::integer(2));
    d.set("list", arr);
    EXPECT_EQ(json::dump(system::properties::dict_to_map_depth(&d, 0)),
              R"({"alpha":{"x":1},"list":[null,2],"zeta":"s"})");
    EXPECT_EQ(json::dump(system::properties::dict_to_map_depth(nullptr, 0)), "{}");
}

TEST(SystemProperties, DepthLimitEmptiesTheNinthLevel) {
    // A property table's values are at depth 0; a dictionary met at depth 8
    // would hold values at depth 9, so it comes out empty.
    PropertyValue deepest = PropertyValue::dictionary();
    deepest.set("leaf", PropertyValue::integer(1));
    PropertyValue v = deepest;
    for (int i = 0; i < 9; ++i) {
        PropertyValue up = PropertyValue::dictionary();
        up.set("d", v);
        v = up;
    }
    // The table's "d" is at depth 0, and `deepest` nine levels down at depth 8.
    std::string expect = "{}";
    // Nine wraps match the nine dictionaries built above; the innermost stays {} because "leaf"
    // would be at depth 9.
    for (int i = 0; i < 9; ++i) expect = "{\"d\":" + expect + "}";
    EXPECT_EQ(json::dump(system::properties::dict_to_map_depth(&v, 0)), expect);
}

TEST(SystemSys, HandlesAreReleasedOnceAndEmptyListsStayEmpty) {
    auto reg = std::make_shared<platform::Registry>();
    platform::RegEntry root;
    root.class_name = "IOService";
    root.name = std::string(200, 'n');
    const auto r = reg->add(root, 0);
    platform::RegEntry media;
    media.class_name = "IOMedia";
    media.name = "m";
    media.entry_id = 42;
    reg->add(media, r);
    {
        std::shared_ptr<const platform::Registry> cr = reg;
        // The IOMedia entry is found through its ancestor class IOStorage, while the IOService
        // root is not.
        auto list = system::sys::services_of_class(cr, "IOStorage");
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(list[0].conforms_to("IOService"));
        EXPECT_FALSE(list[0].conforms_to("IOBlockStorageDriver"));
        EXPECT_TRUE(list[0].children().empty());
        EXPECT_EQ(list[0].entry_id(), 42u);
        auto up = list[0].parent();
        // The 200-character name is cut to 127.
        EXPECT_EQ(up.name().size(), 127u);
        EXPECT_TRUE(system::sys::services_of_class(cr, "IOBlockStorageDriver").empty());
        auto moved = std::move(up);
        // Moving adds no hold: the two left are list[0] and moved.
        EXPECT_EQ(reg->outstanding(), 2);
        EXPECT_FALSE(moved.parent());
    }
    EXPECT_EQ(reg->outstanding(), 0);
}

}  // namespace

}  // namespace system_cf_test
