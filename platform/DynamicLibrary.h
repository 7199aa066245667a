// A shared library loaded at run time (dlopen), unloaded when the object goes away.
#pragma once

#include <memory>
#include <string>

namespace kav {

class TDynamicLibrary {
public:
    // Loads the library; null when it cannot be loaded (error then holds the reason).
    // A name without '/' is searched the way the dynamic linker searches libraries.
    static std::unique_ptr<TDynamicLibrary> Load(const std::string& path, std::string* error = nullptr);

    ~TDynamicLibrary();
    TDynamicLibrary(const TDynamicLibrary&) = delete;
    TDynamicLibrary& operator=(const TDynamicLibrary&) = delete;

    // Address of an exported symbol, or null.
    void* Symbol(const char* name) const;

private:
    explicit TDynamicLibrary(void* handle) : Handle(handle) {}
    void* Handle;
};

// Folder of the running program (no trailing '/'), empty when it cannot be found.
std::string ProgramFolder();

}  // namespace kav
