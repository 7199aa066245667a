// The component's boundary for the engine's results: a failure becomes the error number (with
// the file and the system's reason it names) that ErrorNumber / ErrorString read.
#pragma once

#include "engine/Result.h"
#include "engine/image/ImageModel.h"

namespace kav {

// True on success; otherwise leaves the error in cd and returns false.
template <typename T>
bool Succeeded(TCDFiles& cd, const TResult<T>& result)
{
    if (result.Ok())
        return true;
    const TError& error = result.Error();
    if (error.NamesFile || !error.File.empty() || error.SystemError != 0)
        FailWithFile(cd, error.Number, error.File, error.SystemError);
    else
        cd.ErrorNumber.store(error.Number);
    return false;
}

}  // namespace kav
