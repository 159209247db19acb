#pragma once
// Raising errors: `_ThrowError` creates an error object with the code (and up to three string
// parameters "p1".."p3") and pushes it on the current task's error context. Callers return the
// code themselves. Without a process object the error is dropped.

#include "PlimTypes.h"

namespace plim {

class VString;

void _ThrowError(VError inError, const VString* inP1 = nullptr, const VString* inP2 = nullptr,
				 const VString* inP3 = nullptr);

}  // namespace plim
