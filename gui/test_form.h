// A send test file's value and the window's form: what loading a test writes into the fields and
// what saving the form makes of them. Plain data over the field model; no widget is touched.
#pragma once

#include <string>

#include "codec/text.h"
#include "collection/send_test.h"
#include "collection/variables.h"
#include "model/field_model.h"
#include "model/history.h"
#include "pipeline/send_request.h"

namespace drelk::gui {

// The values the program fills rows 3 and 6 with (GBK): a test that leaves them automatic puts
// these back.
struct AutomaticRows {
  Text md5, maxoror;
};

// Writes `test` into the form: the address, the method, the mode (both selectors), the seven
// fixed names, the values of rows 1, 5 and 7, rows 2, 3 and 6 when the test fixes them (else 3
// and 6 get `automatic`, 2 is the clock's), the own and header rows in order (the rest emptied).
// Row 4's value (the mutualkey) and the password are left as they are. "{{…}}" stays as typed.
// False, with the reason (UTF-8) in `error`, when a value cannot be held in GBK; the form is then
// unchanged.
bool LoadTestIntoForm(FieldModel& model, const SendTest& test, const AutomaticRows& automatic,
                      std::string* error);

// Writes only the address, the method and the header rows of `test` (the rest emptied) into the
// form: what a captured request that gave no parameter rows still holds. False, with the reason,
// when a value cannot be held in GBK; the form is then unchanged.
bool LoadAddressAndHeadersIntoForm(FieldModel& model, const SendTest& test, std::string* error);

// The test the form holds now, on top of `loaded` (its checks, captures and which of rows 2, 3
// and 6 it fixes are kept; a fixed one takes the form's value). Rows without a name are left
// out; row 4's value never goes into a test.
SendTest TestFromForm(const FieldModel& model, const SendTest& loaded);

// The test of a history entry, by the rules of an import: its address, method, mode, api, rows 5
// and 7, the own and header rows; no mutualkey, and date, md5 and maxoror left automatic.
SendTest TestFromHistoryEntry(const HistoryEntry& entry);

// `request` with the "{{…}}" variables of its address, names and values expanded (by way of
// UTF-8); the password is taken as it is. False, with the reason (UTF-8) in `error`, for an
// unknown variable or a value GBK cannot hold; `request` is then unchanged.
bool ExpandRequestVariables(SendRequest& request, const Variables& vars,
                            const BuiltinValues& builtins, std::string* error);

}  // namespace drelk::gui
