#pragma once
// The phone sync commands: pairing start, confirm and cancel, device removal, status.
namespace qv::sync {
void bind_sync_commands();
}
