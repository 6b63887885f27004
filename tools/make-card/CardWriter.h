#pragma once
// Writes a planned card to disk, with its manifest.

#include "CardPlan.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Writes every file of the plan below options.out and then the manifest; fills in the entries'
// sizes and stub flags. summary gets the manifest's summary, notes what the user should know
// (e.g. that the videos are stubs). False, with the reason, on the first failure.
bool writeCard(const CardOptions &options, CardPlan &plan, QJsonObject &summary, QStringList &notes,
               QString &error);
