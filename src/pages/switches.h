#pragma once
// The Switches page: twenty switch rows with their live state.
#include "app/tab_base_class.h"

class CSwitches : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Switches";
    explicit CSwitches(const PageContext& context, QWidget* parent = nullptr);
};
