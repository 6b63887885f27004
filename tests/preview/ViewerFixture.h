#pragma once
// The image viewer on its own over a real catalogue filled by the folder scan, a real place cache
// file and real JPEGs, on the offscreen platform.

#include "catalogue/Catalogue.h"
#include "preview/ImageViewer.h"
#include "ViewerPhotos.h"

#include <gtest/gtest.h>
#include <memory>
#include <QStringList>
#include <QTemporaryDir>

class ViewerFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a photo into the card folder; its full path.
    QString addPhoto(const QString &name, ViewerPhoto photo = {});
    // A video stand-in with its flight record (the scan lists it; nothing decodes it).
    QString addVideo(const QString &name);
    QString cardPath(const QString &name) const { return m_card + u'/' + name; }
    // Scans the card folder into the catalogue and sorts the rows by name.
    void scan();
    int rowOf(const QString &name) const;
    // openRow on the row of name, then shows the window if hidden, as the main window does.
    void open(const QString &name);
    void waitPainted();
    // The colour painted in the middle of the photo.
    QColor centreColour();
    static bool near(const QColor &a, const QColor &b, int tolerance = 12);

    QTemporaryDir m_tmp;
    QString m_card;
    Catalogue m_catalogue;
    std::unique_ptr<ImageViewer> m_viewer;
    // What the viewer asked of the list: "clear", "select <row>".
    QStringList m_listCalls;
};
