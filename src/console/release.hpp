#pragma once

namespace quiblton::console {

// Restores the terminal and lets go of it without writing anything more:
// whatever a Frame still holds is dropped. The failure report's release hook.
void release_without_writing();

}  // namespace quiblton::console
