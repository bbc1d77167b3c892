#pragma once

// The client's C++ types as QML knows them. The state objects live in the core library, which
// is not a QML module; these declarations make them (and the records) known to this one.

#include "l10n/app_strings.h"
#include "models/user.h"
#include "models/vpn_server.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"
#include "providers/vpn_provider.h"

#include <QQmlEngine>

struct AuthProviderForeign {
    Q_GADGET
    QML_FOREIGN(AuthProvider)
    QML_ANONYMOUS
};

struct SettingsProviderForeign {
    Q_GADGET
    QML_FOREIGN(SettingsProvider)
    QML_ANONYMOUS
};

struct VpnProviderForeign {
    Q_GADGET
    QML_FOREIGN(VpnProvider)
    QML_ANONYMOUS
};

struct AppStringsForeign {
    Q_GADGET
    QML_FOREIGN(AppStrings)
    QML_ANONYMOUS
};

struct UserForeign {
    Q_GADGET
    QML_FOREIGN(User)
    QML_VALUE_TYPE(user)
    QML_UNCREATABLE("Records come from the state objects")
};

struct VpnServerForeign {
    Q_GADGET
    QML_FOREIGN(VpnServer)
    QML_VALUE_TYPE(vpnServer)
    QML_UNCREATABLE("Records come from the state objects")
};
