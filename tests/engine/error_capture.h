// Collects what is written to std::cerr while in scope.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace QV_NS {

class ErrorCapture {
public:
    ErrorCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~ErrorCapture() { std::cerr.rdbuf(old_); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

}  // namespace QV_NS
