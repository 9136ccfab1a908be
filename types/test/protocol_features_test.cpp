/*
 * Sends the protocol feature records through the JSON conversions in both directions and compares
 * values built in code. Rows without labels pair an input with its expected text or exception, and
 * rows with two faults show which key is read first. List order and the difference between an
 * unset and an empty list must survive both conversion and comparison. Encoding failures need
 * values made by casts, since decoding refuses unknown names.
 */
#include <gtest/gtest.h>

#include <kestrun/types/protocol_features.hpp>

#include "test_support.hpp"

namespace kestrun::types {
namespace {
using namespace test;

// Required keys are written even when their value is empty, and unset optional ones are left out.
// The JSON object sorts its keys, so agvActions comes first in the text although
// optionalParameters is read first when decoding.
TEST(ProtocolFeatures, DefaultsEncodeToTheirRequiredKeys) {
  EXPECT_EQ(json(ProtocolFeatures{}).dump(), R"({"agvActions":[],"optionalParameters":[]})");
  EXPECT_EQ(json(OptionalParameter{}).dump(), R"({"parameter":"","support":"SUPPORTED"})");
  EXPECT_EQ(json(AGVAction{}).dump(), R"({"actionScopes":[],"actionType":""})");
  EXPECT_EQ(json(ActionParameterFactsheet{}).dump(), R"({"key":"","valueDataType":"BOOL"})");
  EXPECT_TRUE(json::parse(R"({"optionalParameters":[],"agvActions":[]})").get<ProtocolFeatures>() ==
              ProtocolFeatures{});
}

TEST(ProtocolFeatures, RoundTrips) {
  expect_round_trips<OptionalParameter>({
      {R"({"parameter":"order.nodes.nodePosition.allowedDeviationTheta","support":"REQUIRED"})", ""},
      {R"({"description":"straight lines only","parameter":"edge.trajectory","support":"SUPPORTED"})", ""},
  });
  // An isOptional of false is written out and not treated like an unset flag.
  expect_round_trips<ActionParameterFactsheet>({
      {R"({"isOptional":false,"key":"lhd","valueDataType":"INTEGER"})", ""},
      {R"({"description":"target height","key":"height","valueDataType":"NUMBER"})", ""},
  });
  // The second row shows that empty optional lists come back as [] and are not dropped the way
  // unset ones are.
  expect_round_trips<AGVAction>({
      // Repeated scopes stay, in array order.
      {R"({"actionScopes":["NODE","EDGE","NODE"],"actionType":"pick"})", ""},
      {R"({"actionParameters":[],"actionScopes":[],"actionType":"x","blockingTypes":[]})", ""},
      {R"({"actionDescription":"lift the load","actionParameters":[{"key":"lhd","valueDataType":"STRING"}],)"
       R"("actionScopes":["INSTANT"],"actionType":"pick","blockingTypes":["HARD","SOFT"],"resultDescription":"load id"})", ""},
  });
  // The nested records are converted by their own functions, so the inner keys follow the same
  // rules as in the tables above.
  expect_round_trips<ProtocolFeatures>({
      {R"({"agvActions":[{"actionScopes":["INSTANT"],"actionType":"stopPause"}],)"
       R"("optionalParameters":[{"parameter":"order.zoneSetId","support":"SUPPORTED"}]})", ""},
  });
}

TEST(ProtocolFeatures, DecodedValues) {
  // The repeated NODE must be kept, so the scopes belong in a sequence and not in a set.
  const auto action = json::parse(R"({"actionType":"t","actionScopes":["NODE","EDGE","NODE"]})").get<AGVAction>();
  EXPECT_EQ(action.action_scopes,
            (std::vector<ActionScope>{ActionScope::NODE, ActionScope::EDGE, ActionScope::NODE}));
  EXPECT_FALSE(action.action_parameters.has_value());
  EXPECT_FALSE(action.blocking_types.has_value());

  // A key that is present with an empty array gives a set optional holding an empty vector, in
  // contrast to the two absent keys just checked.
  const auto empty_lists =
      json::parse(R"({"actionType":"t","actionScopes":[],"blockingTypes":[],"actionParameters":[]})").get<AGVAction>();
  ASSERT_TRUE(empty_lists.blocking_types.has_value());
  EXPECT_TRUE(empty_lists.blocking_types->empty());
  ASSERT_TRUE(empty_lists.action_parameters.has_value());

  const auto parameter =
      json::parse(R"({"key":"k","valueDataType":"INTEGER","isOptional":false})").get<ActionParameterFactsheet>();
  EXPECT_EQ(parameter.value_data_type, ValueDataType::INTEGER);
  // Comparing with a set optional of false checks presence and value together. Testing the member
  // as a condition would only show that it is present.
  EXPECT_EQ(parameter.is_optional, std::optional<bool>(false));
  EXPECT_FALSE(parameter.description.has_value());
}

TEST(ProtocolFeatures, Equality) {
  AGVAction unset{};
  AGVAction empty{};
  // With no arguments emplace creates an empty vector inside the optional, so the two actions
  // differ just in unset against empty.
  empty.action_parameters.emplace();
  EXPECT_TRUE(unset != empty);
  EXPECT_FALSE(unset == empty);

  // Both actions hold the same two blocking types, yet they are unequal because lists compare
  // position by position.
  AGVAction soft_hard{};
  soft_hard.blocking_types = {BlockingType::SOFT, BlockingType::HARD};
  AGVAction hard_soft{};
  hard_soft.blocking_types = {BlockingType::HARD, BlockingType::SOFT};
  EXPECT_TRUE(soft_hard != hard_soft);

  AGVAction node_edge{};
  node_edge.action_scopes = {ActionScope::NODE, ActionScope::EDGE};
  AGVAction edge_node{};
  edge_node.action_scopes = {ActionScope::EDGE, ActionScope::NODE};
  EXPECT_TRUE(node_edge != edge_node);

  // The scope order differs two levels down, and that alone must make the outer records unequal.
  ProtocolFeatures one{};
  one.agv_actions.push_back(node_edge);
  ProtocolFeatures other{};
  other.agv_actions.push_back(edge_node);
  EXPECT_TRUE(one != other);
  EXPECT_TRUE(one == one);
}

TEST(ProtocolFeatures, DecodeFailures) {
  // An empty object reports optionalParameters, which is therefore read before agvActions. A wrong
  // container fails with 302 when the array is expected, while a wrong element such as 5 gets past
  // the array check and fails with 304 at its first key lookup.
  expect_decode_failures<ProtocolFeatures>({
      {R"({})", missing_key("optionalParameters")},
      {R"({"optionalParameters":[]})", missing_key("agvActions")},
      {R"({"optionalParameters":{},"agvActions":[]})", type_error(302, "type must be array, but is object")},
      {R"({"optionalParameters":null,"agvActions":[]})", type_error(302, "type must be array, but is null")},
      {R"({"optionalParameters":[5],"agvActions":[]})", type_error(304, "cannot use at() with number")},
      // The first array is decoded whole before "agvActions" is looked up.
      {R"({"optionalParameters":[{"parameter":"p"}]})", missing_key("support")},
      {R"({"optionalParameters":[],"agvActions":["pick"]})", type_error(304, "cannot use at() with string")},
      {R"([])", type_error(304, "cannot use at() with array")},
  });
  // Names match in their exact case, so "required" is refused although REQUIRED is valid. The
  // number 1 fails earlier, when it is converted to a string.
  expect_decode_failures<OptionalParameter>({
      {R"({"parameter":"p","support":"required"})", runtime_error("Invalid support string")},
      {R"({"parameter":"p","support":1})", type_error(302, "type must be string, but is number")},
      {R"({"parameter":"p","support":"REQUIRED","description":null})", type_error(302, "type must be string, but is null")},
  });
  // One valid element does not save a list: HARD is accepted and "Soft" still makes the whole
  // decode fail. Null does not stand for an unset list.
  expect_decode_failures<AGVAction>({
      {R"({"actionScopes":[]})", missing_key("actionType")},
      {R"({"actionType":"t","actionScopes":["node"]})", runtime_error("Invalid actionScope string")},
      // Every element must be a text before any text is decoded.
      {R"({"actionType":"t","actionScopes":["node",1]})", type_error(302, "type must be string, but is number")},
      {R"({"actionType":"t","actionScopes":"NODE"})", type_error(302, "type must be array, but is string")},
      {R"({"actionType":"t","actionScopes":[],"blockingTypes":null})", type_error(302, "type must be array, but is null")},
      {R"({"actionType":"t","actionScopes":[],"blockingTypes":["HARD","Soft"]})", runtime_error("Invalid blockingType string")},
      {R"({"actionType":"t","actionScopes":[],"actionParameters":{}})", type_error(302, "type must be array, but is object")},
      {R"({"actionType":"t","actionScopes":[],"actionParameters":[null]})", type_error(304, "cannot use at() with null")},
      // Required keys come first: the missing "actionScopes" beats the bad optional list.
      {R"({"actionType":"t","blockingTypes":5})", missing_key("actionScopes")},
  });
  // The flag accepts just JSON booleans, so 1 is not taken as true.
  expect_decode_failures<ActionParameterFactsheet>({
      {R"({"key":"k","valueDataType":"Integer"})", runtime_error("Invalid valueDataType string")},
      {R"({"key":"k","valueDataType":"BOOL","isOptional":1})", type_error(302, "type must be boolean, but is number")},
      {R"({"valueDataType":"BOOL"})", missing_key("key")},
  });
}

TEST(ProtocolFeatures, EncodeFailures) {
  // Each case holds a function instead of a finished value, because the conversion throws and must
  // do so inside expect_failure, not while the table is being built.
  struct EncodeFailure {
    std::function<json()> encode;
    const char* what;
  };
  // The faulty scope follows a valid NODE, so elements after the first must be checked too. The
  // parentheses in json(v) matter as well, since braces could wrap the record in an array.
  const std::vector<EncodeFailure> cases{
      {[] { OptionalParameter v{}; v.support = static_cast<Support>(2); return json(v); },
       "Invalid Support enum value"},
      {[] { AGVAction v{}; v.action_scopes = {ActionScope::NODE, static_cast<ActionScope>(-1)}; return json(v); },
       "Invalid ActionScope enum value"},
      {[] { AGVAction v{}; v.blocking_types = {static_cast<BlockingType>(3)}; return json(v); },
       "Invalid BlockingType enum value"},
      {[] { ActionParameterFactsheet v{}; v.value_data_type = static_cast<ValueDataType>(7); return json(v); },
       "Invalid ValueDataType enum value"},
  };
  // The message names the enum type, such as Support, where the decode error names the key,
  // support.
  for (const auto& c : cases) expect_failure([&] { (void)c.encode(); }, runtime_error(c.what));
}

}  // namespace
}  // namespace kestrun::types
