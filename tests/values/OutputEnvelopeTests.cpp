/*
 * Checks the one-line JSON form of a command's outcome, as a returned string and as pieces passed
 * to a callback. Failures are built from a CLIError, whose code and detail move into the body;
 * successes carry their body directly. Both ways of writing must agree, and a body that cannot be
 * encoded must raise an error. The last test covers equality of envelopes and of the results that
 * hold them.
 */
#include "values/OutputEnvelope.h"

#include <gtest/gtest.h>

#include <limits>

#include "values/CommandResult.h"
#include "values/ExitCode.h"

namespace quendaline {
namespace {

TEST(OutputEnvelope, FailureLineOfAMissingCommand) {
  CLIError error("invalid_argument", "A command is required", ExitCode::localFailure, std::nullopt,
                 std::nullopt);
  // Absent numbers are written as null, so all four keys stand in each line. They come in byte
  // order, and one newline ends the line.
  EXPECT_EQ(OutputEnvelope::failure(error).encodedLine(),
            "{\"body\":{\"error\":{\"code\":\"invalid_argument\",\"detail\":\"A command is "
            "required\"}},\"ok\":false,\"request_id\":null,\"status\":null}\n");
}

TEST(OutputEnvelope, FailureCarriesTheResponsesNumbers) {
  CLIError withBoth("binary_output_required", "Non-JSON responses require --output FILE",
                    ExitCode::apiFailure, 404, "req-1");
  EXPECT_EQ(OutputEnvelope::failure(withBoth).encodedLine(),
            "{\"body\":{\"error\":{\"code\":\"binary_output_required\",\"detail\":\"Non-JSON "
            "responses require --output FILE\"}},\"ok\":false,\"request_id\":\"req-1\",\"status\":"
            "404}\n");
  // Status and request id are independent: here the status is present while the id stays null.
  CLIError statusOnly("x", "y", ExitCode::apiFailure, 500, std::nullopt);
  EXPECT_TRUE(OutputEnvelope::failure(statusOnly).encodedLine().ends_with(
      ",\"ok\":false,\"request_id\":null,\"status\":500}\n"));
}

TEST(OutputEnvelope, SuccessLines) {
  // The request id is escaped like other text, so its quotation mark cannot end the string early.
  EXPECT_EQ((OutputEnvelope{true, 200, "r\"1", JSONValue(JSONObject{})}).encodedLine(),
            "{\"body\":{},\"ok\":true,\"request_id\":\"r\\\"1\",\"status\":200}\n");
  EXPECT_EQ((OutputEnvelope{true, std::nullopt, std::nullopt, JSONValue(JSONArray{})}).encodedLine(),
            "{\"body\":[],\"ok\":true,\"request_id\":null,\"status\":null}\n");
  std::string line =
      OutputEnvelope{true, 200, std::nullopt, JSONValue("line\nbreak\r")}.encodedLine();
  // The breaks inside the body become escapes, which leaves the final newline as the only one. A
  // reader can therefore split the output at newlines.
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(line.find('\r'), std::string::npos);
}

TEST(OutputEnvelope, NoLineForABodyTheLineCannotCarry) {
  OutputEnvelope nan{true, 200, std::nullopt,
                     JSONValue(JSONObject{{"v", JSONValue(std::numeric_limits<double>::quiet_NaN())}})};
  EXPECT_THROW(nan.encodedLine(), JSONEncodingError);

  // The envelope is level 1, so a body may nest 510 levels.
  auto nested = [](int levels) {
    JSONValue value(JSONArray{});
    for (int i = 1; i < levels; ++i) value = JSONValue(JSONArray{std::move(value)});
    return value;
  };
  // Envelope plus body makes 511 levels here and 512 in the next check, which is one too many.
  EXPECT_NO_THROW((OutputEnvelope{true, 200, std::nullopt, nested(510)}).encodedLine());
  EXPECT_THROW((OutputEnvelope{true, 200, std::nullopt, nested(511)}).encodedLine(),
               JSONEncodingError);
}

TEST(OutputEnvelope, WritesTheLineInPiecesOrNotAtAll) {
  // Joins the pieces that writeLine hands out, so they can be compared with the complete line.
  auto pieces = [](const OutputEnvelope& envelope) {
    std::string text;
    envelope.writeLine(
        [](void* context, std::string_view piece) {
          static_cast<std::string*>(context)->append(piece);
        },
        &text);
    return text;
  };
  // The keys are given out of order and the values are of mixed kinds, so agreement is tested on
  // more than a trivial body.
  JSONValue body =
      JSONValue::decode("{\"b\":[1,2.5,\"long enough to be stored apart\"],\"a\":null}");
  OutputEnvelope envelope{true, 200, "req-1", body};
  EXPECT_EQ(pieces(envelope), envelope.encodedLine());

  // A decoded body nesting 510 levels fits under the envelope; 511 do not.
  auto decodedNesting = [](int levels) {
    // Reading accepts 511 levels; it is the envelope around them that exceeds the limit when
    // writing.
    return JSONValue::decode(std::string(static_cast<std::size_t>(levels), '[') +
                             std::string(static_cast<std::size_t>(levels), ']'));
  };
  OutputEnvelope fits{true, 200, std::nullopt, decodedNesting(510)};
  EXPECT_EQ(pieces(fits), fits.encodedLine());
  OutputEnvelope tooDeep{true, 200, std::nullopt, decodedNesting(511)};
  // Declared outside the call so that whatever was delivered before the throw can still be
  // examined.
  std::string delivered;
  EXPECT_THROW(tooDeep.writeLine([](void* context, std::string_view piece) {
                 static_cast<std::string*>(context)->append(piece);
               }, &delivered),
               JSONEncodingError);
  // The depth is judged before the first piece goes out, so the receiver does not get half a line.
  EXPECT_TRUE(delivered.empty());
  EXPECT_THROW(tooDeep.encodedLine(), JSONEncodingError);
}

TEST(CommandResult, ComparesFieldByField) {
  OutputEnvelope envelope{true, 200, std::nullopt, JSONValue(1)};
  EXPECT_EQ((CommandResult{envelope, 0}), (CommandResult{envelope, 0}));
  // The same envelope with another exit code is a different result.
  EXPECT_NE((CommandResult{envelope, 0}), (CommandResult{envelope, 3}));
  OutputEnvelope other = envelope;
  // The integer 1 and the number 1.0 differ in kind, which is enough to make the envelopes
  // unequal.
  other.body = JSONValue(1.0);
  EXPECT_NE(envelope, other);
}

}  // namespace
}  // namespace quendaline
