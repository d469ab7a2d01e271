// Runs a program under a seccomp filter that plays faults of the file system
// calls an export makes, so that a test can stop a real engine process at an
// exact point or take a feature away from it:
//   --kill-at-rename    the process dies on entering a rename relative to a
//                       directory descriptor (renameat or renameat2 whose first
//                       argument is not AT_FDCWD), as under a kill -9 there
//   --no-unnamed-files  opening an unnamed file (O_TMPFILE) fails with
//                       EOPNOTSUPP, as on a file system that has none
// Usage: syscall_faults [options] PROGRAM [ARGS...]
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned argument_low(int n) { return unsigned(offsetof(seccomp_data, args) + 8 * n); }

sock_filter statement(unsigned short code, unsigned k) { return BPF_STMT(code, k); }
sock_filter jump(unsigned short code, unsigned k, unsigned char t, unsigned char f) {
    return BPF_JUMP(code, k, t, f);
}

void load_syscall(std::vector<sock_filter>& f) {
    f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
}

// For `nr`: when the low word of argument `arg` is not `value`, `action`.
void unless_argument(std::vector<sock_filter>& f, unsigned nr, int arg, unsigned value, unsigned action) {
    load_syscall(f);
    f.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3));
    f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argument_low(arg)));
    f.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0));
    f.push_back(statement(BPF_RET | BPF_K, action));
}

// For `nr`: when argument `arg` has any of `bits`, `action`.
void if_flags(std::vector<sock_filter>& f, unsigned nr, int arg, unsigned bits, unsigned action) {
    load_syscall(f);
    f.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 3));
    f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argument_low(arg)));
    f.push_back(jump(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1));
    f.push_back(statement(BPF_RET | BPF_K, action));
}

}  // namespace

int main(int argc, char** argv) {
    bool kill_at_rename = false, no_unnamed_files = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "--kill-at-rename") == 0)
            kill_at_rename = true;
        else if (std::strcmp(argv[first], "--no-unnamed-files") == 0)
            no_unnamed_files = true;
        else
            break;
    }
    if (first >= argc) {
        std::fputs("usage: syscall_faults [--kill-at-rename] [--no-unnamed-files] PROGRAM [ARGS...]\n", stderr);
        return 2;
    }

    std::vector<sock_filter> f;
    // Another architecture's numbers mean other calls: refuse to run at all.
    f.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    f.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    f.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    if (kill_at_rename) {
        const unsigned at_cwd = unsigned(AT_FDCWD);
        unless_argument(f, SYS_renameat, 0, at_cwd, SECCOMP_RET_KILL_PROCESS);
        unless_argument(f, SYS_renameat2, 0, at_cwd, SECCOMP_RET_KILL_PROCESS);
    }
    if (no_unnamed_files) {
        // O_TMPFILE's own bit (it also carries O_DIRECTORY).
        const unsigned unnamed = unsigned(O_TMPFILE & ~O_DIRECTORY);
        if_flags(f, SYS_openat, 2, unnamed, SECCOMP_RET_ERRNO | EOPNOTSUPP);
        if_flags(f, SYS_open, 1, unnamed, SECCOMP_RET_ERRNO | EOPNOTSUPP);
    }
    f.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    const sock_fprog program = {static_cast<unsigned short>(f.size()), f.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
        std::perror("syscall_faults: seccomp");
        return 2;
    }
    execv(argv[first], argv + first);
    std::perror("syscall_faults: exec");
    return 127;
}
