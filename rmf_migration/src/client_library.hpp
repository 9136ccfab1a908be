#pragma once
// The parts of the fleet-control libraries that the migration layer builds each robot from.

#include <kestrun/client/adapter/adapter.hpp>
#include <kestrun/execution/protocol_adapter.hpp>
#include <kestrun/transport/mqtt_client.hpp>
