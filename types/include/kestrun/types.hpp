#pragma once
// Every VDA 5050 2.0.0 message record, protocol enum and constant, with their JSON codec. The
// record headers declare only the conversion functions; this one brings the JSON library whole,
// since whoever includes every record means to encode and decode them.

#include <nlohmann/json.hpp>

#include "kestrun/types/constants.hpp"
#include "kestrun/types/enums.hpp"

#include "kestrun/types/header.hpp"
#include "kestrun/types/connection.hpp"

#include "kestrun/types/action.hpp"          // ActionParameter, Action, InstantActions
#include "kestrun/types/trajectory.hpp"      // NodePosition, ControlPoint, Trajectory
#include "kestrun/types/order.hpp"           // Node, Edge, Order

#include "kestrun/types/status.hpp"          // ActionState, BatteryState, Error, Info, SafetyState
#include "kestrun/types/load.hpp"            // BoundingBoxReference, LoadDimensions, Load
#include "kestrun/types/visualization.hpp"   // AGVPosition, Velocity, Visualization
#include "kestrun/types/state.hpp"           // NodeState, EdgeState, State

#include "kestrun/types/protocol_limits.hpp"    // MaxStringLens, MaxArrayLens, Timing, ProtocolLimits
#include "kestrun/types/geometry.hpp"           // WheelDefinition, envelopes, AGVGeometry, load sets
#include "kestrun/types/protocol_features.hpp"  // OptionalParameter, AGVAction, ProtocolFeatures
#include "kestrun/types/factsheet.hpp"          // TypeSpecification, PhysicalParameters, Factsheet

#include "kestrun/types/message_text.hpp"  // limits of a message text, decode_message
