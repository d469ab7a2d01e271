/*
 * Checks how a map of UCI options reads "setoption" text, stores accepted values, calls change
 * handlers and prints its listing. A fixture fills a map with options whose handlers count their
 * calls, and passes handler replies through the map's listener into a list of messages. A table of
 * commands then runs row by row, each on a new fixture, comparing the stored text, the handler
 * calls and the standard output. The remaining tests cover replies, number conversion,
 * construction, lookup, name order, the listing and the fatal duplicate name.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/output_capture.h"
#include "engine/uci_options.h"

using namespace QV_NS;

namespace {

// A map shaped like the engine's: every kind of option, handlers that count
// their calls, "Threads" answering with a message.
struct OptionsFixture {
    OptionsMap map;
    // Keyed by the exact name given to counting(), unlike the option map, which ignores case.
    // Reading a name that was never counted creates an entry of 0, which leaves sums unchanged.
    std::map<std::string, int> runs;
    std::vector<std::string> messages;

    // The handler outlives this call, so it keeps its own copies of `name` and `reply`. It reaches
    // the counters through `this`, so the fixture must not be copied or moved while its map is in
    // use.
    Option::OnChange counting(const std::string& name, std::optional<std::string> reply = {}) {
        return [this, name, reply](const Option&) {
            ++runs[name];
            return reply;
        };
    }

    // The order of the add calls is part of what is tested: the listing text and the index checks
    // both follow it, so a new option changes their expected values.
    OptionsFixture() {
        map.info_listener = [this](std::optional<std::string> text) {
            // A handler without a reply returns an empty optional, which must not be recorded as a
            // message.
            if (text)
                messages.push_back(*text);
        };
        map.add("Threads", Option(1, 1, 1024, counting("Threads", "Using threads")));
        map.add("Hash", Option(16, 1, 33554432, counting("Hash")));
        map.add("Clear Hash", Option(counting("Clear Hash")));
        map.add("Ponder", Option(false, counting("Ponder")));
        map.add("Move Overhead", Option(10, 0, 5000, counting("Move Overhead")));
        map.add("NumaPolicy", Option("auto", counting("NumaPolicy")));
        map.add("Debug Log File", Option("", counting("Debug Log File")));
        // The combo begins as a button and gets its remaining fields by hand before it is added.
        // `default_value` carries the default followed by the "var" choices, just as the listing
        // prints them, while `current_value` holds only the chosen word.
        Option combo(counting("Style"));
        combo.type = "combo";
        combo.default_value = "Normal var Normal var Solid var Risky";
        combo.current_value = "Normal";
        map.add("Style", combo);
        // With no handler at all, a valid value must still be stored; its rows expect the new text
        // and 0 runs.
        map.add("Silent", Option(7, -10, 10, {}));
    }

    void set(const std::string& args) {
        std::istringstream is(args);
        map.setoption(is);
    }
};

// One command and the state it must leave behind. For a refused value, `value` is the option's
// default, since no earlier row can have changed it.
struct SetoptionCase {
    const char* args;     // the command after "setoption"
    const char* option;   // option to inspect (empty: none)
    const char* value;    // its current text afterwards
    int runs;             // calls of that option's handler
    const char* output;   // what went to standard output
};

// A bad value for a known option is refused without output; only a name that isn't found prints a
// line. Accepted text is stored as typed, so "+32" keeps its sign and "solid" its lower case.
// 4294967297 is 2^32 + 1, which would wrap to 1 and look valid if it were cut to 32 bits before
// the range check. A command lacking the "name" word is treated as having an empty name, even if
// it mentions a real option.
const SetoptionCase SETOPTION_CASES[] = {
    // Names ignore case and are rebuilt with single blanks.
    {"name hash value 64", "Hash", "64", 1, ""},
    {"name HASH value 64", "Hash", "64", 1, ""},
    {"name Move  Overhead value 30", "Move Overhead", "30", 1, ""},
    {"name   move overhead   value 30", "Move Overhead", "30", 1, ""},
    // "value" is matched exactly, so "Value" becomes part of the name.
    {"name Hash Value 64", "Hash", "16", 0, "No such option: Hash Value 64\n"},
    // Spin: range, trailing characters, sign, empty.
    {"name Hash value    128", "Hash", "128", 1, ""},
    {"name Hash value +32", "Hash", "+32", 1, ""},
    {"name Hash value 0", "Hash", "16", 0, ""},
    {"name Hash value 1", "Hash", "1", 1, ""},
    {"name Hash value 33554432", "Hash", "33554432", 1, ""},
    {"name Hash value 33554433", "Hash", "16", 0, ""},
    {"name Hash value -5", "Hash", "16", 0, ""},
    {"name Hash value 64MB", "Hash", "16", 0, ""},
    {"name Hash value 12 34", "Hash", "16", 0, ""},
    {"name Hash value abc", "Hash", "16", 0, ""},
    {"name Hash value 4294967297", "Hash", "16", 0, ""},
    {"name Hash value 99999999999999999999", "Hash", "16", 0, ""},
    {"name Hash value", "Hash", "16", 0, ""},
    {"name Hash", "Hash", "16", 0, ""},
    {"name Move Overhead value 0", "Move Overhead", "0", 1, ""},
    {"name Silent value -10", "Silent", "-10", 0, ""},
    {"name Silent value -11", "Silent", "7", 0, ""},
    // Buttons run their handler with or without a value.
    {"name Clear Hash", "Clear Hash", "", 1, ""},
    {"name clear hash value anything at all", "Clear Hash", "", 1, ""},
    // Checks: lower case only.
    {"name Ponder value true", "Ponder", "true", 1, ""},
    {"name Ponder value false", "Ponder", "false", 1, ""},
    {"name Ponder value True", "Ponder", "false", 0, ""},
    {"name Ponder value TRUE", "Ponder", "false", 0, ""},
    {"name Ponder value 1", "Ponder", "false", 0, ""},
    {"name Ponder value", "Ponder", "false", 0, ""},
    {"name Ponder", "Ponder", "false", 0, ""},
    // Strings: blanks collapsed, "<empty>" and no value store the empty text.
    {"name NumaPolicy value  0-3   4-7 ", "NumaPolicy", "0-3 4-7", 1, ""},
    {"name NumaPolicy value <empty>", "NumaPolicy", "", 1, ""},
    {"name NumaPolicy value", "NumaPolicy", "", 1, ""},
    {"name NumaPolicy", "NumaPolicy", "", 1, ""},
    {"name NumaPolicy value <EMPTY>", "NumaPolicy", "<EMPTY>", 1, ""},
    {"name Debug Log File value /tmp/a b.log", "Debug Log File", "/tmp/a b.log", 1, ""},
    // Combos: a listed word in any case, never "var", never empty.
    {"name Style value solid", "Style", "solid", 1, ""},
    {"name Style value Risky", "Style", "Risky", 1, ""},
    {"name Style value var", "Style", "Normal", 0, ""},
    {"name Style value VAR", "Style", "Normal", 0, ""},
    {"name Style value Wild", "Style", "Normal", 0, ""},
    {"name Style value", "Style", "Normal", 0, ""},
    // Unknown names, an empty name, a missing "name" word.
    {"name Nonsense value 1", "", "", 0, "No such option: Nonsense\n"},
    {"name Non  sense", "", "", 0, "No such option: Non sense\n"},
    {"name", "", "", 0, "No such option: \n"},
    {"", "", "", 0, "No such option: \n"},
    {"Hash value 64", "Hash", "16", 0, "No such option: \n"},
    {"Hash", "Hash", "16", 0, "No such option: \n"},
};

}  // namespace

TEST(UciOptions, SetoptionValueRules) {
    for (const SetoptionCase& c : SETOPTION_CASES) {
        SCOPED_TRACE(std::string("setoption ") + c.args);
        OptionsFixture f;
        // Opened after the fixture is built and before the command runs, so the text compared is
        // the command's own.
        OutputCapture out;
        f.set(c.args);
        EXPECT_EQ(out.text(), c.output);
        // Rows with an empty option name have nothing to look up. In the others the name must be
        // spelled as it was added, because `runs` is case-sensitive.
        if (*c.option) {
            EXPECT_EQ(f.map[c.option].current_value, c.value);
            EXPECT_EQ(f.runs[c.option], c.runs);
        }
        // Summing over all counters also catches a call to some other option's handler, which the
        // check of the named one would miss.
        int total = 0;
        for (const auto& [name, n] : f.runs)
            total += n;
        EXPECT_EQ(total, c.runs) << "only the named option's handler runs";
        // Only "Threads" has a reply, and no row sets it.
        EXPECT_TRUE(f.messages.empty());
    }
}

TEST(UciOptions, HandlerMessageReachesTheListener) {
    OptionsFixture f;
    OutputCapture out;
    // The lower-case name finds "Threads", and the call is counted under the name given when the
    // option was added.
    f.set("name threads value 4");
    EXPECT_EQ(f.map["Threads"].int_value(), 4);
    EXPECT_EQ(f.runs["Threads"], 1);
    EXPECT_EQ(f.messages, std::vector<std::string>{"Using threads"});
    EXPECT_EQ(out.text(), "");

    // No listener: the message is dropped, the value still changes.
    f.map.info_listener = nullptr;
    f.set("name Threads value 8");
    EXPECT_EQ(f.map["Threads"].int_value(), 8);
}

TEST(UciOptions, HandlerSeesTheStoredValue) {
    OptionsMap map;
    std::string seen;
    // The handler runs after the new value is in place, so it can read it from its argument, whose
    // `parent` leads back to the owning map.
    map.add("Name", Option("x", [&](const Option& o) {
                seen = o.current_value;
                EXPECT_EQ(o.parent, &map);
                return std::optional<std::string>{};
            }));
    // The first "name" is the keyword and the second is the option, found despite its capital. The
    // two blanks inside the value become one.
    std::istringstream is("name name value new  text");
    map.setoption(is);
    EXPECT_EQ(seen, "new text");
}

TEST(UciOptions, IntValueByType) {
    OptionsFixture f;
    EXPECT_EQ(f.map["Hash"].int_value(), 16);
    EXPECT_EQ(f.map["Silent"].int_value(), 7);
    EXPECT_EQ(f.map["Ponder"].int_value(), 0);
    f.set("name Ponder value true");
    EXPECT_EQ(f.map["Ponder"].int_value(), 1);
    f.set("name Hash value +32");
    // The sign stays in the stored text and is dealt with when the number is read.
    EXPECT_EQ(f.map["Hash"].int_value(), 32);
    f.set("name Silent value -3");
    EXPECT_EQ(f.map["Silent"].int_value(), -3);
    // Non-spin types read 1 only for the exact text "true".
    f.set("name NumaPolicy value true");
    EXPECT_EQ(f.map["NumaPolicy"].int_value(), 1);
    f.set("name NumaPolicy value 5");
    EXPECT_EQ(f.map["NumaPolicy"].int_value(), 0);
    // A button has no value text, so it reads as 0.
    EXPECT_EQ(f.map["Clear Hash"].int_value(), 0);
}

TEST(UciOptions, ConstructorsAndLookup) {
    // A default-constructed option is a button with no handler, and it has no parent because no
    // map has taken it yet.
    const Option button;
    EXPECT_EQ(button.type, "button");
    EXPECT_EQ(button.default_value, "");
    EXPECT_FALSE(button.on_change);
    EXPECT_EQ(button.parent, nullptr);

    // The arguments are default, minimum, maximum and handler. The default is kept as text and
    // also becomes the current value.
    const Option spin(-4, -8, 8, {});
    EXPECT_EQ(spin.type, "spin");
    EXPECT_EQ(spin.default_value, "-4");
    EXPECT_EQ(spin.current_value, "-4");
    EXPECT_EQ(spin.min, -8);
    EXPECT_EQ(spin.max, 8);

    const Option check(true, {});
    EXPECT_EQ(check.type, "check");
    EXPECT_EQ(check.current_value, "true");

    OptionsFixture f;
    EXPECT_TRUE(f.map.contains("debug log file"));
    // A name must match in full: neither a leading part nor the name with a trailing blank finds
    // the option.
    EXPECT_FALSE(f.map.contains("Debug Log"));
    EXPECT_FALSE(f.map.contains("Debug Log File "));
    // Comparing addresses shows that both spellings reach one stored option, not two equal ones.
    EXPECT_EQ(&f.map["MOVE OVERHEAD"], &f.map["Move Overhead"]);
    // Insertion indices follow the order of adding.
    EXPECT_EQ(f.map["Hash"].index, f.map["Threads"].index + 1);
    // "Silent" is the ninth option added, eight after "Threads". Only differences are checked, so
    // the number the first index starts from is left open.
    EXPECT_EQ(f.map["Silent"].index, f.map["Threads"].index + 8);
}

TEST(UciOptions, CaseInsensitiveOrder) {
    const CaseInsensitiveLess less;
    // Neither spelling sorts before the other, which is how an ordered container recognises two
    // keys as the same.
    EXPECT_FALSE(less("Hash", "hASH"));
    EXPECT_FALSE(less("hASH", "Hash"));
    EXPECT_TRUE(less("Hash", "hashes"));
    EXPECT_FALSE(less("hashes", "Hash"));
    // A plain character comparison would put "Banana" first, since capitals come before small
    // letters in ASCII.
    EXPECT_TRUE(less("apple", "Banana"));
    EXPECT_TRUE(less("", "a"));
    EXPECT_FALSE(less("", ""));
}

TEST(UciOptions, ListingShowsDefaultsInInsertionOrder) {
    OptionsFixture f;
    // Current values never show in the listing.
    f.set("name Hash value 64");
    f.set("name Ponder value true");
    f.set("name NumaPolicy value none");
    f.set("name Style value Solid");
    // Every entry starts with a newline and none follows the last, so an empty map gives an empty
    // string. An empty string default is written as <empty>, and a button has no default at all.
    EXPECT_EQ(f.map.listing(),
              "\noption name Threads type spin default 1 min 1 max 1024"
              "\noption name Hash type spin default 16 min 1 max 33554432"
              "\noption name Clear Hash type button"
              "\noption name Ponder type check default false"
              "\noption name Move Overhead type spin default 10 min 0 max 5000"
              "\noption name NumaPolicy type string default auto"
              "\noption name Debug Log File type string default <empty>"
              "\noption name Style type combo default Normal var Normal var Solid var Risky"
              "\noption name Silent type spin default 7 min -10 max 10");
    OptionsMap empty;
    EXPECT_EQ(empty.listing(), "");
}

TEST(UciOptionsDeathTest, AddingANameTwiceIsFatal) {
    // In this style the child process starts the test program afresh and runs just this test,
    // instead of continuing from a fork of the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in a child process, since the second add ends it. The names differ only in
    // case, yet count as duplicates, and the message shows the later spelling. Both the exit code
    // and the error text must match.
    EXPECT_EXIT(
        {
            OptionsMap map;
            map.add("Hash", Option(16, 1, 64, {}));
            map.add("hash", Option(16, 1, 64, {}));
        },
        testing::ExitedWithCode(1), "^Option \"hash\" was already added!\n$");
}
