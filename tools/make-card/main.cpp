// make-card: writes a synthetic camera memory card and a manifest of what a scan should find.
#include "CardOptions.h"
#include "CardPlan.h"
#include "CardWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("make-card"));

    CardOptions options;
    QString text;
    // Help goes to standard output with exit code 0. A parse error goes to standard error with
    // exit code 2, the same code as the folder check below.
    switch (parseCardOptions(QCoreApplication::arguments(), options, text)) {
    case ParseOutcome::Help:
        std::printf("%s", qPrintable(text));
        return 0;
    case ParseOutcome::Error:
        std::fprintf(stderr, "make-card: %s (see --help)\n", qPrintable(text));
        return 2;
    case ParseOutcome::Run:
        break;
    }
    // A path that does not exist is accepted. An existing file, or a folder holding anything, even
    // hidden or system entries, is refused.
    const QFileInfo out(options.out);
    if (out.exists() && (!out.isDir() || !QDir(options.out)
                                              .isEmpty(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot))) {
        std::fprintf(stderr, "make-card: %s exists and is not an empty folder\n",
                     qPrintable(options.out));
        return 2;
    }

    // The time covers planning and writing, not option parsing.
    QElapsedTimer timer;
    timer.start();
    CardPlan plan = planCard(options);
    QJsonObject summary;
    QStringList notes;
    QString error;
    const bool ok = writeCard(options, plan, summary, notes, error);
    // Notes are printed even when writing failed, before the error.
    for (const QString &note : notes)
        std::fprintf(stderr, "make-card: %s\n", qPrintable(note));
    if (!ok) {
        std::fprintf(stderr, "make-card: %s\n", qPrintable(error));
        return 1;
    }
    // JSON numbers come back as doubles, so the byte count is read as a double and then converted
    // for the 64-bit format.
    if (!options.quiet)
        std::printf("make-card: %d files, %lld bytes in %.1f s -> %s; manifest %s\n",
                    summary.value(QStringLiteral("files")).toInt(),
                    qlonglong(summary.value(QStringLiteral("bytes")).toDouble()),
                    timer.elapsed() / 1000.0, qPrintable(options.out),
                    qPrintable(options.manifest));
    return 0;
}
