// UCI options: typed values kept as text, with defaults, ranges and change
// handlers, under case-insensitive names in insertion order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "board/types.h"

namespace QV_NS {

class OptionsMap;

class Option {
public:
    using OnChange = std::function<std::optional<std::string>(const Option&)>;

    Option();                                                // button, no handler
    Option(int value, int min, int max, OnChange on_change);  // spin
    Option(const char* text, OnChange on_change);            // string
    Option(bool state, OnChange on_change);                  // check
    explicit Option(OnChange on_change);                     // button

    // A spin option's current text as a decimal integer; for any other type
    // 1 when the current text is exactly "true", else 0.
    int int_value() const;

    std::string default_value;
    std::string current_value;
    std::string type;
    int32_t min = 0;
    int32_t max = 0;
    size_t index = 0;
    OnChange on_change;
    OptionsMap* parent = nullptr;
};

// Orders names by their lower-case characters.
struct CaseInsensitiveLess {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};

class OptionsMap {
public:
    using InfoListener = std::function<void(std::optional<std::string>)>;

    OptionsMap() = default;
    OptionsMap(const OptionsMap&) = delete;
    OptionsMap& operator=(const OptionsMap&) = delete;

    // A second option under the same name (ignoring case) is fatal.
    void add(std::string_view name, const Option& option);
    // The option of that name ignoring case; it must exist.
    const Option& operator[](std::string_view name) const;
    bool contains(std::string_view name) const;
    // One "setoption" command, the stream positioned after the word.
    void setoption(std::istream& is);
    // The "uci" listing: every option in insertion order, each starting with
    // a line break, none after the last.
    std::string listing() const;

    std::map<std::string, Option, CaseInsensitiveLess> options;
    InfoListener info_listener;
};

}  // namespace QV_NS
