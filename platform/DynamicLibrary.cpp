#include "platform/DynamicLibrary.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace kav {

std::unique_ptr<TDynamicLibrary> TDynamicLibrary::Load(const std::string& path, std::string* error)
{
    // RTLD_LOCAL keeps the library's symbols out of the program's namespace: two libraries
    // exporting the same entry points can be loaded side by side.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error) {
            const char* reason = ::dlerror();
            *error = reason ? reason : "cannot load " + path;
        }
        return nullptr;
    }
    return std::unique_ptr<TDynamicLibrary>(new TDynamicLibrary(handle));
}

TDynamicLibrary::~TDynamicLibrary() { ::dlclose(Handle); }

void* TDynamicLibrary::Symbol(const char* name) const { return ::dlsym(Handle, name); }

std::string ProgramFolder()
{
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    std::string path(buffer, std::size_t(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace kav
