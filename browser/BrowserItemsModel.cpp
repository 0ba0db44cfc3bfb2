/*
 * Serves one folder's audio files as a flat list by forwarding reads to an inner file-system
 * model. setRootPath stores the folder's index there in m_root, and sourceIndex turns a list row
 * into a child of it. Until m_root is valid, the list counts no rows and data returns nothing.
 * Batches the inner model loads later come back through onRowsInserted.
 */
#include "browser/BrowserItemsModel.h"

#include <QFileSystemModel>

BrowserItemsModel::BrowserItemsModel(QObject* parent) : QAbstractListModel(parent), m_files(new QFileSystemModel(this))
{
    // Files that fail the name filters are hidden; by default QFileSystemModel would keep them as
    // disabled rows.
    m_files->setNameFilterDisables(false);
    m_files->setFilter(QDir::Files);
    m_files->setNameFilters({"*.mp3", "*.wav", "*.aiff", "*.wma", "*.flac", "*.ogg", "*.oga", "*.aac", "*.m4a",
                             "*.mp4"});
    connect(m_files, &QFileSystemModel::rowsInserted, this, &BrowserItemsModel::onRowsInserted);
}

void BrowserItemsModel::setRootPath(const QString& path)
{
    if (!m_files)
        return;
    beginResetModel();
    m_rootPath = path;
    m_root = m_files->setRootPath(path);
    if (m_files->canFetchMore(m_root))
        m_files->fetchMore(m_root);
    endResetModel();
    emit rootPathChanged();
}

QModelIndex BrowserItemsModel::sourceIndex(int row, int column) const
{
    return m_files ? m_files->index(row, column, m_root) : QModelIndex();
}

int BrowserItemsModel::rowCount(const QModelIndex& parent) const
{
    // Without a folder the file-system model's top would be the drives.
    return m_files && m_root.isValid() && !parent.isValid() ? m_files->rowCount(m_root) : 0;
}

int BrowserItemsModel::columnCount(const QModelIndex& parent) const
{
    return m_files && !parent.isValid() ? m_files->columnCount(m_root) : 0;
}

QModelIndex BrowserItemsModel::index(int row, int column, const QModelIndex& parent) const
{
    // The index carries only row and column, since data finds the file again through m_root.
    return m_files && hasIndex(row, column, parent) ? createIndex(row, column) : QModelIndex();
}

QVariant BrowserItemsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_root.isValid())
        return QVariant();
    return m_files ? m_files->data(sourceIndex(index.row(), index.column()), role) : QVariant();
}

QVariant BrowserItemsModel::dataByRoleName(int rowIndex, const QString& roleName) const
{
    if (roleName == QLatin1String("index"))
        return rowIndex;
    if (roleName == QLatin1String("index2"))
        return 2 * rowIndex;
    const QHash<int, QByteArray> roles = roleNames();
    for (auto it = roles.cbegin(); it != roles.cend(); ++it)
        if (QString::fromUtf8(it.value()) == roleName)
            return data(index(rowIndex, 0), it.key());
    return QVariant();
}

void BrowserItemsModel::onRowsInserted(const QModelIndex& parent, int, int)
{
    // The inner model also reports rows of other directories, such as the parents of the folder.
    // The rows are already in place here, so an empty reset is enough to make views count again.
    if (m_root.isValid() && parent == m_root) {
        beginResetModel();
        endResetModel();
    }
}
