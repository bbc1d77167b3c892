/*
 * Joins fixed prices with words from the language tables; the overload without arguments uses the
 * page's current language().
 */
#include "paywall_texts.h"

using namespace Qt::StringLiterals;

PaywallTexts::PaywallTexts(QObject *parent) : PageState(parent) {}

QString PaywallTexts::yearlyDetail(const AppLocalizations &strings)
{
    return u"€29,50"_s + strings.perYear() + u" · "_s + strings.before() + u" €35,40"_s;
}

QString PaywallTexts::yearlyDetail() const
{
    return yearlyDetail(AppLocalizations(language()));
}
