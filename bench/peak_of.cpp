// peak_of FILE PROGRAM [ARGUMENT...]: runs PROGRAM and writes its peak resident size, in
// kilobytes, to FILE; exits as PROGRAM did. A benchmark starts its programs through this small
// process because Linux carries the starting process's own high-water mark into a child it forks
// or spawns: measured straight from a benchmark holding hundreds of megabytes, every program
// would seem to need at least that much.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: peak_of FILE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        return 2;
    }
    if (std::FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%ld\n", usage.ru_maxrss);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
