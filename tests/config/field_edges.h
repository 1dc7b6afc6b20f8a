#pragma once
// The edge values of the field table's fields: the lowest and the highest value each field's
// bytes hold and its page accepts, as the field's accessor takes them.
#include "config/config_fields.h"

namespace testsupport {

// True for the fields whose value is one number the accessor takes (not texts, descriptions,
// spare bits or entry numbers).
inline bool HasValue(const fields::Field& field)
{
    switch (field.kind) {
    case fields::Kind::Number:
    case fields::Kind::Word:
    case fields::Kind::Flag:
    case fields::Kind::Item:
    case fields::Kind::SwitchRef:
    case fields::Kind::Id: return true;
    default: return false;
    }
}

inline long long EdgeValue(const fields::Field& field, bool high)
{
    switch (field.kind) {
    case fields::Kind::Flag: return high ? 1 : 0;
    case fields::Kind::Item: return high ? static_cast<long long>(field.items().size()) - 1 : 0;
    case fields::Kind::Id:
        // The CAN-Bus page's identifiers must fit their width; an export's destination need not.
        if (!high)
            return 0;
        return cfg::MakeStoredId(field.check != nullptr ? 0x1FFFFFFFu : 0x7FFFFFFFu, true);
    default: return high ? field.max : field.min;
    }
}

} // namespace testsupport
