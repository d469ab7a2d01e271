#include "engine/uci_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <vector>

#include "engine/uci_output.h"
#include "platform/process_exit.h"

namespace QV_NS {

namespace {

// Handed out by OptionsMap::add across the whole process, so the engine's
// options carry 0, 1, 2, ... in the order they were added.
size_t next_insertion_index = 0;

char lower(char c) { return char(std::tolower(static_cast<unsigned char>(c))); }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// The leading decimal number of a text, as atoi reads it. Spin texts are
// validated against an int32 range before they are stored.
int leading_int(const std::string& text) {
    return int(std::strtol(text.c_str(), nullptr, 10));
}

// Reads the remaining words of the stream, joined with single blanks, up to
// (and consuming) `stop_word` when one is given.
std::string join_words(std::istream& is, std::string_view stop_word) {
    std::string joined;
    std::string word;
    while (is >> word) {
        if (!stop_word.empty() && word == stop_word)
            break;
        if (!joined.empty())
            joined += ' ';
        joined += word;
    }
    return joined;
}

bool valid_spin(const Option& o, const std::string& value) {
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(value.c_str(), &end, 10);
    if (errno == ERANGE || end == value.c_str() || *end != '\0')
        return false;
    return n >= o.min && n <= o.max;
}

bool valid_combo(const Option& o, const std::string& value) {
    // "var" separates the choices in the default text; it is never a choice
    // itself, in any spelling.
    if (equal_ignoring_case(value, "var"))
        return false;
    std::istringstream words(o.default_value);
    std::string word;
    while (words >> word)
        if (equal_ignoring_case(word, value))
            return true;
    return false;
}

bool valid_value(const Option& o, const std::string& value) {
    if (o.type == "button" || o.type == "string")
        return true;
    if (value.empty())
        return false;
    if (o.type == "spin")
        return valid_spin(o, value);
    if (o.type == "check")
        return value == "true" || value == "false";
    if (o.type == "combo")
        return valid_combo(o, value);
    return true;
}

}  // namespace

Option::Option() : type("button") {}

Option::Option(int value, int min_value, int max_value, OnChange handler)
    : default_value(std::to_string(value)),
      current_value(default_value),
      type("spin"),
      min(min_value),
      max(max_value),
      on_change(std::move(handler)) {}

Option::Option(const char* text, OnChange handler)
    : default_value(text), current_value(text), type("string"), on_change(std::move(handler)) {}

Option::Option(bool state, OnChange handler)
    : default_value(state ? "true" : "false"),
      current_value(default_value),
      type("check"),
      on_change(std::move(handler)) {}

Option::Option(OnChange handler) : type("button"), on_change(std::move(handler)) {}

int Option::int_value() const {
    if (type == "spin")
        return leading_int(current_value);
    return current_value == "true" ? 1 : 0;
}

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

void OptionsMap::add(std::string_view name, const Option& option) {
    if (options.find(name) != options.end()) {
        std::fprintf(stderr, "Option \"%.*s\" was already added!\n", int(name.size()), name.data());
        std::fflush(stderr);
        exit_process_now(1);
    }
    Option& stored = options.emplace(std::string(name), option).first->second;
    stored.parent = this;
    stored.index = next_insertion_index++;
}

const Option& OptionsMap::operator[](std::string_view name) const {
    auto it = options.find(name);
    if (it == options.end()) {
        // Only the engine's own names are looked up; a miss is a bug.
        std::fprintf(stderr, "Unknown option looked up: %.*s\n", int(name.size()), name.data());
        std::abort();
    }
    return it->second;
}

bool OptionsMap::contains(std::string_view name) const { return options.find(name) != options.end(); }

void OptionsMap::setoption(std::istream& is) {
    std::string word;
    is >> word;  // "name", not checked
    const std::string name = join_words(is, "value");
    const std::string value = join_words(is, {});

    auto it = options.find(name);
    if (it == options.end()) {
        write_reply("No such option: " + name);
        return;
    }
    Option& o = it->second;
    if (!valid_value(o, value))
        return;

    if (o.type == "string")
        o.current_value = value == "<empty>" ? std::string() : value;
    else if (o.type != "button")
        o.current_value = value;

    if (o.on_change) {
        std::optional<std::string> message = o.on_change(o);
        if (message && o.parent && o.parent->info_listener)
            o.parent->info_listener(std::move(message));
    }
}

std::string OptionsMap::listing() const {
    // By insertion index, which need not start at 0: the counter belongs to
    // the process, not to this map.
    std::vector<std::pair<const std::string*, const Option*>> ordered;
    ordered.reserve(options.size());
    for (const auto& [name, o] : options)
        ordered.emplace_back(&name, &o);
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.second->index < b.second->index; });

    std::string out;
    for (const auto& [name, o] : ordered) {
        out += "\noption name " + *name + " type " + o->type;
        if (o->type == "spin")
            out += " default " + std::to_string(leading_int(o->default_value)) + " min " +
                   std::to_string(o->min) + " max " + std::to_string(o->max);
        else if (o->type == "string")
            out += " default " + (o->default_value.empty() ? std::string("<empty>") : o->default_value);
        else if (o->type == "check" || o->type == "combo")
            out += " default " + o->default_value;
    }
    return out;
}

}  // namespace QV_NS
