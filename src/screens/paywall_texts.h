#pragma once

#include "l10n/app_localizations.h"
#include "page_state.h"

#include <QQmlEngine>
#include <QString>

// The premium plans screen's composed texts. The prices are the screen's own, the same in
// every language.
// Not final: QML derives a class of its own from the types it creates.
class PaywallTexts : public PageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString yearlyDetail READ yearlyDetail NOTIFY changed)
    Q_PROPERTY(QString yearlyPrice READ yearlyPrice CONSTANT)
    Q_PROPERTY(QString monthlyPrice READ monthlyPrice CONSTANT)

public:
    static inline const QString YearlyPrice = QStringLiteral("€2,46");
    static inline const QString MonthlyPrice = QStringLiteral("€2,95");

    explicit PaywallTexts(QObject *parent = nullptr);

    // "€29,50/yr · was €35,40", with the period and "was" in the given language.
    static QString yearlyDetail(const AppLocalizations &strings);

    QString yearlyDetail() const;

    QString yearlyPrice() const { return YearlyPrice; }
    QString monthlyPrice() const { return MonthlyPrice; }
};
