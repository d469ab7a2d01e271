// Placeholder until the options land; replaced, not extended.
#include <cstdlib>

#include "engine/uci_options.h"

namespace QV_NS {

// The one member here that can be called without ending the program; it makes an option of type
// "button". The other constructors and everything in OptionsMap abort at once, so code linked with
// these definitions cannot add, look up, set or list options.
Option::Option() : type("button") {}
Option::Option(int, int, int, OnChange) { std::abort(); }
Option::Option(const char*, OnChange) { std::abort(); }
Option::Option(bool, OnChange) { std::abort(); }
Option::Option(OnChange) { std::abort(); }
int Option::int_value() const { std::abort(); }
bool CaseInsensitiveLess::operator()(std::string_view, std::string_view) const { std::abort(); }
void OptionsMap::add(std::string_view, const Option&) { std::abort(); }
const Option& OptionsMap::operator[](std::string_view) const { std::abort(); }
bool OptionsMap::contains(std::string_view) const { std::abort(); }
void OptionsMap::setoption(std::istream&) { std::abort(); }
std::string OptionsMap::listing() const { std::abort(); }

}  // namespace QV_NS
