// Collects everything the engine writes to its output sink while in scope.
#pragma once

#include <string>
#include <string_view>

#include "engine/uci_output.h"

namespace QV_NS {

class OutputCapture {
public:
    OutputCapture() { set_output_sink(&OutputCapture::append, this); }
    ~OutputCapture() { set_output_sink(nullptr, nullptr); }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Everything written so far; only the sink writes, under the output lock.
    std::string text() {
        std::lock_guard lock(output_mutex());
        return text_;
    }
    int flushes() {
        std::lock_guard lock(output_mutex());
        return flushes_;
    }

private:
    static void append(std::string_view text, bool flush, void* context) {
        auto* self = static_cast<OutputCapture*>(context);
        self->text_.append(text);
        self->flushes_ += flush;
    }

    std::string text_;
    int flushes_ = 0;
};

}  // namespace QV_NS
