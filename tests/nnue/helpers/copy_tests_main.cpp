// The kernel and arithmetic tests of the network in every engine copy the
// binary holds: each copy's tests are registered as <copy>.<suite>.<name> and
// run when the processor has the copy's instructions, skipped otherwise.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "cpu_features.h"

// Declares the entry type and the two functions once per level, each in that level's own
// namespace. Layout and signatures must stay identical to the ones the copies are compiled with,
// since the linker joins them by name only.
#define X(level)                                                     \
    namespace Marrowbay_##level {                                    \
    struct CopyTestEntry {                                           \
        const char* suite;                                           \
        const char* name;                                            \
        void (*body)();                                              \
    };                                                               \
    const CopyTestEntry* copy_tests_list(size_t* count);             \
    void copy_tests_prepare();                                       \
    }
QV_BUILT_LEVEL_LIST
#undef X

namespace {

// Wraps a plain test function of one copy as a GoogleTest test. It owns nothing: the flag and the
// functions it points to must outlive it.
class CopyTest : public testing::Test {
public:
    CopyTest(bool runs, bool* prepared, void (*prepare)(), void (*body)())
        : runs_(runs), prepared_(prepared), prepare_(prepare), body_(body) {}
    void TestBody() override {
        // This must come before the preparation, which is itself code of the copy. GTEST_SKIP
        // returns from the function.
        if (!runs_)
            GTEST_SKIP() << "this processor lacks the copy's instructions; compiled, not run";
        // The first test of a copy that really runs prepares it, and the shared flag spares the
        // later ones. A copy whose tests are all skipped or filtered out is not prepared.
        if (!*prepared_) {
            prepare_();
            *prepared_ = true;
        }
        body_();
    }

private:
    bool runs_;
    // Points to the static flag in main that all tests of one copy share.
    bool* prepared_;
    void (*prepare_)();
    void (*body_)();
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const CpuFeatures cpu = CpuFeatures::read();
    size_t registered = 0;
// Tests are registered even when runs is false, so they are reported as skipped instead of
// vanishing. The lambda copies runs and body, while prepared is static and so stays one variable
// per level. GoogleTest deletes the object the lambda returns.
#define X(level)                                                                                          \
    {                                                                                                     \
        static bool prepared = false;                                                                     \
        const bool runs = cpu.runs(#level);                                                               \
        size_t n = 0;                                                                                     \
        const Marrowbay_##level::CopyTestEntry* tests = Marrowbay_##level::copy_tests_list(&n);           \
        for (size_t i = 0; i < n; ++i) {                                                                  \
            void (*body)() = tests[i].body;                                                               \
            testing::RegisterTest((std::string(#level) + "." + tests[i].suite).c_str(), tests[i].name,    \
                                  nullptr, nullptr, __FILE__, __LINE__, [=]() -> testing::Test* {         \
                                      return new CopyTest(runs, &prepared, Marrowbay_##level::copy_tests_prepare, body); \
                                  });                                                                     \
        }                                                                                                 \
        registered += n;                                                                                  \
    }
    QV_BUILT_LEVEL_LIST
#undef X
    if (registered == 0) {
        // Without this a binary whose test sections are all empty would pass with nothing run.
        std::fprintf(stderr, "no copy tests registered\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
