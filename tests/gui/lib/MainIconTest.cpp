// SPDX-License-Identifier: MIT
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include "gui/lib/MainIcon.h"

namespace {

// Each size comes from its own image, not scaled from another, and stands on
// a transparent background: the corners are clear, the middle is opaque.
TEST(MainIconTest, EverySizeHasItsOwnTransparentImage)
{
    const QIcon& icon = MainIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : MainIconSizes) {
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        const QImage file(QStringLiteral(":/icons/lintrel-%1.png").arg(size));
        ASSERT_FALSE(file.isNull()) << size;
        EXPECT_EQ(file.size(), QSize(size, size)) << size;
        EXPECT_TRUE(file.hasAlphaChannel()) << size;
        EXPECT_EQ(image.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  file.convertToFormat(QImage::Format_ARGB32_Premultiplied))
            << size;
        EXPECT_EQ(qAlpha(file.pixel(0, 0)), 0) << size;
        EXPECT_EQ(qAlpha(file.pixel(size - 1, size - 1)), 0) << size;
        EXPECT_EQ(qAlpha(file.pixel(size / 2, size / 2)), 255) << size;
    }
    EXPECT_EQ(icon.availableSizes().size(), static_cast<qsizetype>(std::size(MainIconSizes)));
}

} // namespace
