"""Fully populated JSON forms of every message class: every optional key set, every list
non-empty, every enum away from its first value where it can be."""

HEADER = {"headerId": 42, "timestamp": "2024-03-01T08:15:30.250Z", "version": "2.0.0",
          "manufacturer": "Acme", "serialNumber": "agv-7"}

ACTION_PARAMETER = {"key": "height", "value": "1.2"}
ACTION = {"actionType": "pick", "actionId": "a-1", "blockingType": "HARD",
          "actionDescription": "pick the pallet", "actionParameters": [ACTION_PARAMETER]}
ERROR_REFERENCE = {"referenceKey": "nodeId", "referenceValue": "n-2"}
INFO_REFERENCE = {"referenceKey": "orderId", "referenceValue": "o-1"}
BOUNDING_BOX = {"x": 0.1, "y": 0.2, "z": 0.3, "theta": 0.4}
DIMENSIONS = {"length": 1.2, "width": 0.8, "height": 1.5}
CONTROL_POINT = {"x": 1.0, "y": 2.0, "weight": 0.5}
TRAJECTORY = {"degree": 2.0, "knotVector": [0.0, 0.0, 1.0, 1.0], "controlPoints": [CONTROL_POINT, CONTROL_POINT]}
NODE_POSITION = {"x": 1.5, "y": -2.5, "theta": 0.5, "allowedDeviationXY": 0.1, "allowedDeviationTheta": 0.05,
                 "mapId": "hall-1", "mapDescription": "ground floor"}
AGV_POSITION = {"positionInitialized": True, "localizationScore": 0.9, "deviationRange": 0.02, "x": 3.0,
                "y": 4.0, "theta": 1.0, "mapId": "hall-1", "mapDescription": "ground floor"}
VELOCITY = {"vx": 0.5, "vy": 0.0, "omega": 0.1}
LOAD = {"loadId": "pallet-1", "loadType": "EUR", "loadPosition": "forks", "boundingBoxReference": BOUNDING_BOX,
        "loadDimensions": DIMENSIONS, "weight": 250.0}
POLYGON_POINT = {"x": -0.5, "y": 0.5}
POSITION = {"x": 0.3, "y": 0.4, "theta": 0.0}
APF = {"key": "height", "valueDataType": "NUMBER", "description": "lift height", "isOptional": True}
AGV_ACTION = {"actionType": "pick", "actionScopes": ["NODE", "EDGE"], "actionParameters": [APF],
              "resultDescription": "picked", "actionDescription": "pick a load", "blockingTypes": ["SOFT", "HARD"]}
OPTIONAL_PARAMETER = {"parameter": "order.nodes.nodePosition.allowedDeviationTheta", "support": "REQUIRED",
                      "description": "needed"}
ENVELOPE_2D = {"set": "loaded", "polygonPoints": [POLYGON_POINT, {"x": 1.0, "y": 0.5}], "description": "with load"}
ENVELOPE_3D = {"set": "unloaded", "format": "STEP", "data": "ISO-10303-21;", "url": "https://example.com/e.step",
               "description": "outline"}
WHEEL = {"type": "CASTER", "isActiveDriven": True, "isActiveSteered": True, "position": POSITION,
         "diameter": 0.3, "width": 0.1, "centerDisplacement": 0.05, "constraints": "none"}
LOAD_SET = {"setName": "default", "loadType": "EUR", "loadPositions": ["forks"], "boundingBoxReference": BOUNDING_BOX,
            "loadDimensions": DIMENSIONS, "maxWeight": 1000.0, "minLoadHandlingHeight": 0.1,
            "maxLoadHandlingHeight": 2.0, "minLoadHandlingDepth": 0.2, "maxLoadHandlingDepth": 1.0,
            "minLoadHandlingTilt": -0.1, "maxLoadHandlingTilt": 0.1, "agvSpeedLimit": 1.0,
            "agvAccelerationLimit": 0.5, "agvDecelerationLimit": 0.6, "pickTime": 10.0, "dropTime": 8.0,
            "description": "pallets"}
MAX_STRING_LENS = {"msgLen": 1000, "topicSerialLen": 20, "topicElemLen": 30, "idLen": 40, "enumLen": 50,
                   "loadIdLen": 60, "idNumericalOnly": True}
MAX_ARRAY_LENS = {key: number for number, key in enumerate([
    "order.nodes", "order.edges", "node.actions", "edge.actions", "actions.actionsParameters", "instantActions",
    "trajectory.knotVector", "trajectory.controlPoints", "state.nodeStates", "state.edgeStates", "state.loads",
    "state.actionStates", "state.errors", "state.information", "error.errorReferences",
    "information.infoReferences"], start=1)}
TIMING = {"minOrderInterval": 0.5, "minStateInterval": 0.25, "defaultStateInterval": 1.0, "visualizationInterval": 0.125}
PHYSICAL = {"speedMin": 0.1, "speedMax": 2.0, "accelerationMax": 1.0, "decelerationMax": 1.5, "heightMin": 0.2,
            "heightMax": 2.2, "width": 1.0, "length": 2.0, "angularSpeedMin": 0.05, "angularSpeedMax": 1.0}
NODE = {"nodeId": "n-1", "sequenceId": 0, "released": True, "actions": [ACTION], "nodePosition": NODE_POSITION,
        "nodeDescription": "start"}
EDGE = {"edgeId": "e-1", "sequenceId": 1, "startNodeId": "n-1", "endNodeId": "n-2", "released": True,
        "actions": [ACTION], "edgeDescription": "aisle", "maxSpeed": 1.5, "maxHeight": 2.0, "minHeight": 0.1,
        "orientation": 0.5, "orientationType": "TANGENTIAL", "direction": "left", "rotationAllowed": True,
        "maxRotationSpeed": 0.3, "trajectory": TRAJECTORY, "length": 12.5}
NODE_STATE = {"nodeId": "n-2", "sequenceId": 2, "nodeDescription": "end", "nodePosition": NODE_POSITION,
              "released": True}
EDGE_STATE = {"edgeId": "e-1", "sequenceId": 1, "edgeDescription": "aisle", "released": True, "trajectory": TRAJECTORY}
ACTION_STATE = {"actionId": "a-1", "actionType": "pick", "actionDescription": "pick", "actionStatus": "RUNNING",
                "resultDescription": "ok"}
BATTERY = {"batteryCharge": 80.5, "batteryVoltage": 48.0, "batteryHealth": 95, "charging": True, "reach": 5000}
ERROR = {"errorType": "blocked", "errorReferences": [ERROR_REFERENCE], "errorDescription": "path blocked",
         "errorLevel": "FATAL"}
INFO = {"infoType": "note", "infoReferences": [INFO_REFERENCE], "infoDescription": "fyi", "infoLevel": "INFO"}
SAFETY = {"eStop": "MANUAL", "fieldViolation": True}
TYPE_SPECIFICATION = {"seriesName": "FL-2000", "agvKinematic": "OMNI", "agvClass": "TUGGER", "maxLoadMass": 1000.0,
                      "localizationTypes": ["NATURAL", "REFLECTOR"], "navigationTypes": ["AUTONOMOUS"],
                      "seriesDescription": "forklift"}
PROTOCOL_LIMITS = {"maxStringLens": MAX_STRING_LENS, "maxArrayLens": MAX_ARRAY_LENS, "timing": TIMING}
PROTOCOL_FEATURES = {"optionalParameters": [OPTIONAL_PARAMETER], "agvActions": [AGV_ACTION]}
GEOMETRY = {"wheelDefinitions": [WHEEL], "envelopes2d": [ENVELOPE_2D], "envelopes3d": [ENVELOPE_3D]}
LOAD_SPECIFICATION = {"loadPositions": ["forks", "deck"], "loadSets": [LOAD_SET]}

SAMPLES = {
    "ActionState": ACTION_STATE, "BatteryState": BATTERY, "AGVPosition": AGV_POSITION, "Velocity": VELOCITY,
    "SafetyState": SAFETY, "ErrorReference": ERROR_REFERENCE, "Error": ERROR, "InfoReference": INFO_REFERENCE,
    "Info": INFO, "ActionParameter": ACTION_PARAMETER, "ActionParameterFactsheet": APF,
    "BoundingBoxReference": BOUNDING_BOX, "ControlPoint": CONTROL_POINT, "PolygonPoint": POLYGON_POINT,
    "Position": POSITION, "LoadDimensions": DIMENSIONS, "MaxStringLens": MAX_STRING_LENS,
    "MaxArrayLens": MAX_ARRAY_LENS, "Timing": TIMING, "PhysicalParameters": PHYSICAL, "Header": HEADER,
    "Action": ACTION, "AGVAction": AGV_ACTION, "OptionalParameter": OPTIONAL_PARAMETER, "Trajectory": TRAJECTORY,
    "Envelope2d": ENVELOPE_2D, "Envelope3d": ENVELOPE_3D, "NodePosition": NODE_POSITION, "Load": LOAD,
    "LoadSet": LOAD_SET, "LoadSpecification": LOAD_SPECIFICATION, "WheelDefinition": WHEEL,
    "AGVGeometry": GEOMETRY, "EdgeState": EDGE_STATE, "NodeState": NODE_STATE, "Edge": EDGE, "Node": NODE,
    "TypeSpecification": TYPE_SPECIFICATION, "ProtocolLimits": PROTOCOL_LIMITS,
    "ProtocolFeatures": PROTOCOL_FEATURES,
    "Connection": {**HEADER, "connectionState": "CONNECTIONBROKEN"},
    "InstantActions": {**HEADER, "actions": [ACTION]},
    "Order": {**HEADER, "orderId": "o-1", "orderUpdateId": 3, "nodes": [NODE], "edges": [EDGE], "zoneSetId": "z-1"},
    "Visualization": {**HEADER, "agvPosition": AGV_POSITION, "velocity": VELOCITY},
    "Factsheet": {**HEADER, "typeSpecification": TYPE_SPECIFICATION, "physicalParameters": PHYSICAL,
                  "protocolLimits": PROTOCOL_LIMITS, "protocolFeatures": PROTOCOL_FEATURES,
                  "agvGeometry": GEOMETRY, "loadSpecification": LOAD_SPECIFICATION,
                  "localizationParameters": "reflectors"},
    "State": {**HEADER, "orderId": "o-1", "orderUpdateId": 3, "zoneSetId": "z-1", "lastNodeId": "n-1",
              "lastNodeSequenceId": 0, "nodeStates": [NODE_STATE], "edgeStates": [EDGE_STATE],
              "agvPosition": AGV_POSITION, "velocity": VELOCITY, "loads": [LOAD], "driving": True, "paused": False,
              "newBaseRequest": True, "distanceSinceLastNode": 1.25, "actionStates": [ACTION_STATE],
              "batteryState": BATTERY, "operatingMode": "SERVICE", "errors": [ERROR], "information": [INFO],
              "safetyState": SAFETY},
}
