#pragma once
// "地点缓存": the cells of the place cache in a table the user can filter, sort, correct and
// prune. Changes go to the cache in one transaction and reach the media list at once.

#include "common/TaskRunner.h"

#include <functional>
#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <vector>

class Catalogue;
class LocationPass;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

enum PlaceCacheColumn : int
{
    kCacheColKey = 0,    // "单元格"
    kCacheColCentre = 1, // "中心位置"
    kCacheColPlace = 2,  // "地点"
    kCacheColRows = 3,   // "列表中"
    kCacheColumnCount = 4
};

// The cells over a vector; texts are made only for the rows on the screen. Filtering and
// sorting keep an index of their own into the vector.
class PlaceCacheModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    struct Cell
    {
        QString key;
        QString place;
        int rows = 0; // rows of the media list in the cell
        // The centre (cellCentre), worked out when the cells are read.
        bool hasCentre = false;
        double lon = 0;
        double lat = 0;
    };
    // A cell with its centre worked out.
    static Cell makeCell(QString key, QString place);

    explicit PlaceCacheModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Editing the place hands the text to the editor callback; the cell changes only when it
    // agrees.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

    void setCells(std::vector<Cell> cells);
    // Shows the cells whose key or place holds text (a-z as A-Z); empty: all.
    void setFilter(const QString &text);
    // Sorts by column with direction way (1 or -1), as the media list compares texts; the
    // row counts compare as numbers.
    void sortBy(int column, int way);

    int cellCount() const { return int(m_cells.size()); }
    const Cell &cellAt(int row) const { return m_cells[size_t(m_view[size_t(row)])]; }
    // Changes that the window made in the cache.
    void setPlace(const QString &key, const QString &place);
    void removeKeys(const QSet<QString> &keys);

    // Given a cell and its new place text; true when the change is made.
    std::function<bool(const Cell &cell, const QString &place)> editPlace;

    static QString centreText(const Cell &cell);

private:
    void rebuildView();
    void filterFrom(const std::vector<int> &candidates);

    std::vector<Cell> m_cells;
    std::vector<int> m_order; // every cell, in the sort order
    std::vector<int> m_view;  // the cells shown, in the sort order
    QString m_filter;
    int m_sortColumn = -1;
    int m_sortWay = 0;
};

class PlaceCacheWindow : public QDialog
{
    Q_OBJECT
public:
    // startPass: switches the location pass on, for rows that wait again after a forget.
    PlaceCacheWindow(Catalogue &catalogue, LocationPass &pass, std::function<void()> startPass,
                     QWidget *parent = nullptr);

    ~PlaceCacheWindow() override;

    // Reads the cache again, on a thread of its own so that the window never waits for a large
    // file, then counts the list's rows per cell. Changes wait until the cells are there.
    void reload();
    bool loading() const { return m_loading; }
    // Forgets the cells of the selected lines.
    void forgetSelected();
    // Opens the editor on the current line's place.
    void editCurrent();

    PlaceCacheModel &model() { return m_model; }
    QTableView *view() const { return m_view; }
    QLineEdit *filterEdit() const { return m_filter; }

protected:
    void showEvent(QShowEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool applyPlace(const PlaceCacheModel::Cell &cell, const QString &place);
    void loaded(quint64 serial, bool ok, std::vector<PlaceCacheModel::Cell> cells);
    void sortByColumn(int column);
    void updateCount();

    Catalogue &m_catalogue;
    LocationPass &m_pass;
    std::function<void()> m_startPass;
    PlaceCacheModel m_model;
    QLineEdit *m_filter = nullptr;
    QTableView *m_view = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_editButton = nullptr;
    QPushButton *m_forgetButton = nullptr;
    int m_sortColumn = 0;
    int m_sortWay = 0;
    bool m_loading = false;
    quint64 m_loadSerial = 0;
    TaskRunner m_loader{1};
    TaskHandle m_loadTask;
};
