#pragma once

namespace qv::sync {

// The commands of the phone upload page: start, stop, status and the received list.
void bind_mobile_upload_commands();

}  // namespace qv::sync
