#pragma once

#include <QDebug>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFormat>
#include <QVector>

inline QString captionFormatText(const QTextFormat &format)
{
    QString text;
    QDebug(&text) << format.properties();
    return text;
}

// The character format of every character of a block, however the block is split into fragments.
inline QVector<QTextCharFormat> captionCharacterFormats(const QTextBlock &block)
{
    QVector<QTextCharFormat> formats;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        for (int i = 0; i < fragment.length(); ++i)
            formats.append(fragment.charFormat());
    }
    return formats;
}

// What a reader would see differently in two caption documents: the first block whose text,
// block format, block character format or character formats differ, or else the exported HTML.
// Empty when the documents are the same.
inline QString captionDocumentDifference(const QTextDocument *expected, const QTextDocument *actual)
{
    if (expected->blockCount() != actual->blockCount())
        return QStringLiteral("block count %1, expected %2")
            .arg(actual->blockCount())
            .arg(expected->blockCount());
    QTextBlock a = expected->begin();
    QTextBlock b = actual->begin();
    for (int n = 0; a.isValid(); a = a.next(), b = b.next(), ++n) {
        const QString where = QStringLiteral("block %1 (\"%2\"): ").arg(n).arg(a.text());
        if (a.text() != b.text())
            return where % QStringLiteral("text \"") % b.text() % QLatin1Char('"');
        if (a.blockFormat() != b.blockFormat())
            return where % QStringLiteral("block format ") % captionFormatText(b.blockFormat()) %
                   QStringLiteral(", expected ") % captionFormatText(a.blockFormat());
        if (a.charFormat() != b.charFormat())
            return where % QStringLiteral("block character format");
        if (captionCharacterFormats(a) != captionCharacterFormats(b))
            return where % QStringLiteral("character formats");
    }
    if (expected->toHtml() != actual->toHtml())
        return QStringLiteral("exported HTML");
    return QString();
}
