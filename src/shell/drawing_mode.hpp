#pragma once

#include <filesystem>

namespace qm::shell {

// Whether the machine has a GPU that a web view can draw with: a DRM render node (renderD*) in
// `dri_folder`.
bool has_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

// Without a render node, every GL drawing of the web view runs on the CPU through Mesa's software
// rasteriser, and the first page takes about twice as long to show as when the web view draws its
// tiles on the CPU directly (measured on Xvfb: 2.1 s against 1.1 s to the history painted). Asks
// the web view for CPU drawing then, unless the user's environment already decides it. Call before
// any thread starts and before the web view's processes are launched: they inherit the setting.
void prefer_cpu_drawing_without_gpu();

}  // namespace qm::shell
