// The POSIX layer: what a file is (regular, the same as another, behind links) and the calls
// that create, replace and remove one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "support/platform.h"

bool is_regular_file(FILE* stream) {
    struct stat info {};
    return fstat(fileno(stream), &info) == 0 && S_ISREG(info.st_mode);
}

bool same_file(const char* first, const char* second) {
    struct stat first_info {};
    struct stat second_info {};
    if (stat(first, &first_info) != 0 || stat(second, &second_info) != 0) {
        return false;
    }
    return first_info.st_dev == second_info.st_dev && first_info.st_ino == second_info.st_ino;
}

bool is_path_separator(char c) {
    return c == '/';
}

std::string follow_symbolic_links(const std::string& path) {
    std::string name = path;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int hop = 0; hop < 40; ++hop) {
        struct stat info {};
        if (lstat(name.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return name;
        }
        std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
        const ssize_t length = readlink(name.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
            return name;
        }
        target.resize(static_cast<size_t>(length));
        if (target.front() != '/') {
            const size_t slash = name.rfind('/');
            target =
                (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) + target;
        }
        name = target;
    }
    return name;
}

ExistingOutput examine_output(const std::string& path, uint32_t& permissions) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? ExistingOutput::missing : ExistingOutput::not_writable;
    }
    if (S_ISDIR(info.st_mode)) {
        return ExistingOutput::directory;
    }
    if (!S_ISREG(info.st_mode) || info.st_nlink > 1) {
        return ExistingOutput::in_place;
    }
    if (access(path.c_str(), W_OK) != 0) {
        return ExistingOutput::not_writable;
    }
    permissions = static_cast<uint32_t>(info.st_mode & 07777);
    return ExistingOutput::replaceable;
}

FILE* create_new_file(const std::string& name, bool& name_taken) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    name_taken = fd < 0 && errno == EEXIST;
    if (fd < 0) {
        return nullptr;
    }
    FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        close(fd);
        unlink(name.c_str());
    }
    return file;
}

bool set_permissions(FILE* file, uint32_t permissions) {
    return fchmod(fileno(file), static_cast<mode_t>(permissions)) == 0;
}

bool replace_file(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void remove_file(const char* name) {
    unlink(name);
}
