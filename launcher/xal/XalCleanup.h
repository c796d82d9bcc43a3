#pragma once

#include "launcher/xal/XAsync.h"

// The authentication library's clean-up: cancels every running operation with E_ABORT, ends the
// library's use of the program's hooks (the storage and web handlers are forgotten) and
// completes the block with success through its queue. Afterwards every call answers
// 0x89235100; user handles stay safe to close.
HRESULT XalCleanupAsync(XAsyncBlock* asyncBlock);
// The result of the clean-up, read in or after the block's callback.
HRESULT XalCleanupResult(XAsyncBlock* asyncBlock);
