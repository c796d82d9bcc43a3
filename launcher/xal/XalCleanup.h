#pragma once

#include "launcher/xal/XAsync.h"

// The authentication library's clean-up: ends the library's use of the program's hooks (the
// storage handlers are forgotten) and completes the block with success through its queue.
HRESULT XalCleanupAsync(XAsyncBlock* asyncBlock);
// The result of the clean-up, read in or after the block's callback.
HRESULT XalCleanupResult(XAsyncBlock* asyncBlock);
