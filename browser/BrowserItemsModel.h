#pragma once
// A list model for QML of the audio files in one folder of the computer
// (no sub-folders), read through a QFileSystemModel, with a way for QML to
// read any role of a row by the role's name.
//
//   BrowserItemsModel { id: files; rootPath: "/home/dj/Music" }
//   files.dataByRoleName(3, "display")     // the file name of row 3
//
// GUI thread only. The folder is read in the background by the file-system
// model; each batch that arrives resets the list, so views read it again.

#include <QAbstractListModel>
#include <QPersistentModelIndex>
#include <QPointer>

class QFileSystemModel;

class BrowserItemsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString rootPath READ rootPath WRITE setRootPath NOTIFY rootPathChanged)

public:
    explicit BrowserItemsModel(QObject* parent = nullptr);

    QString rootPath() const { return m_rootPath; }
    // Lists another folder; the files arrive asynchronously.
    void setRootPath(const QString& path);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void rootPathChanged();

public slots:
    // "index": the row; "index2": twice the row; else the role of that name
    // in column 0; invalid for an unknown name or a row out of range.
    QVariant dataByRoleName(int rowIndex, const QString& roleName) const;

private slots:
    void onRowsInserted(const QModelIndex& parent, int start, int end);

private:
    QModelIndex sourceIndex(int row, int column) const;

    QPointer<QFileSystemModel> m_files;
    QPersistentModelIndex m_root;
    QString m_rootPath;
};
