#pragma once
// Whether a native web view runtime that the browser bridge could drive is installed. This
// host drives none; on Linux no such runtime exists, so it is always reported missing and
// the bridge works from fetched pages.
namespace zelk::platform {

bool webview_runtime_installed();

}  // namespace zelk::platform
