// What the audio callback may do, checked in a process that the kernel
// kills at any system call but read, write and exit (seccomp's strict mode).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Makes what prepare() returns in a child, then runs it behind seccomp's
// strict mode: a system call kills the child. The run returns a sum of its
// samples, which must be finite and above 0.
template <typename Prepare> void expect_no_system_call(Prepare prepare)
{
    int result[2];
    ASSERT_EQ(pipe(result), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(result[0]);
        // Everything the run needs is made before the door closes.
        auto run = prepare();
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0)
            syscall(SYS_exit, 2);
        const double sum = run();
        const char verdict = std::isfinite(sum) && sum > 0 ? 'y' : 'n';
        if (write(result[1], &verdict, 1) != 1)
            syscall(SYS_exit, 3);
        // Strict mode allows exit, not exit_group (which _exit makes).
        syscall(SYS_exit, 0);
    }
    close(result[1]);
    char verdict = 0;
    const ssize_t got = read(result[0], &verdict, 1);
    close(result[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0)
                                   << " (SIGKILL: a system call)";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(verdict, 'y');
}
