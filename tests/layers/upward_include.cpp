// Stands for a service source that reaches up into the state layer: the layer check must
// refuse it. Never compiled.
#include "core/diagnostics.h"
#include "providers/vpn_provider.h"
#include "services/api_service.h"
