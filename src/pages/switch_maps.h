#pragma once
// The Switch Maps page (admin mode): each switch's position on the eight panel types.
#include "app/tab_base_class.h"

class CSwitchMaps : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Switch Maps";
    explicit CSwitchMaps(const PageContext& context, QWidget* parent = nullptr);
};
