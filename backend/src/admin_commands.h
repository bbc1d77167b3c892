#pragma once

#include "service_options.h"

#include <qcoro/qcorotask.h>

namespace backend {

// The operator's set-up commands. Each prints plain lines and answers an exit code.
QCoro::Task<int> runAdminCommand(ServiceOptions options);

} // namespace backend
