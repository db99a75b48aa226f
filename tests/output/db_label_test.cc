#include <gtest/gtest.h>

#include "output/db/url_label.h"
#include "output/db/write_mode.h"

namespace vostrel {
namespace {

TEST(DbWriteMode, OrderAndMatching) {
  EXPECT_EQ(static_cast<int>(DbWriteMode::kReplace), 0);
  EXPECT_EQ(static_cast<int>(DbWriteMode::kUpsert), 2);
  EXPECT_EQ(parse_db_write_mode("upsert"), DbWriteMode::kUpsert);
  EXPECT_EQ(parse_db_write_mode("Append"), std::nullopt);
  EXPECT_EQ(parse_db_write_mode_ignore_case("REPLACE"), DbWriteMode::kReplace);
  EXPECT_EQ(parse_db_write_mode_ignore_case("delete"), std::nullopt);
}

TEST(MaskUrlPassword, NoPasswordSurvives) {
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"postgres://alice:s3cret@db.example:5432/docs", "postgres://alice:****@db.example:5432/docs"},
      {"postgresql://alice@db/docs", "postgresql://alice@db/docs"},
      {"mysql://u:p@ss@host/db", "mysql://u:****@host/db"},
      {"mariadb://u:@host", "mariadb://u:****@host"},
      {"postgres://db/docs?user=a&password=hunter2&sslmode=require",
       "postgres://db/docs?user=a&password=****&sslmode=require"},
      {"postgres://db/docs?PWD=x#frag", "postgres://db/docs?PWD=****#frag"},
      {"postgres://h/d?sslpassword=k", "postgres://h/d?sslpassword=****"},
      {"postgres://h/d?passphrase=k", "postgres://h/d?passphrase=k"},
      {"sqlite:out.db", "sqlite:out.db"},
      {"sqlite:///var/lib/out.db", "sqlite:/var/lib/out.db"},
      {"file:rel.db", "sqlite:rel.db"},
      {"FILE:///abs.db", "sqlite:/abs.db"},
      {"user:secret@host", "user:****@host"},
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_url_password(c.url), c.shown) << c.url;
}

TEST(DbTargetLabel, UrlTableAndMode) {
  EXPECT_EQ(db_target_label("postgres://a:b@h/d", "docs", DbWriteMode::kUpsert),
            "postgres://a:****@h/d \xC2\xB7 table=docs \xC2\xB7 mode=upsert");
  EXPECT_EQ(db_target_label("sqlite://x.db", "t", DbWriteMode::kReplace), "sqlite:x.db \xC2\xB7 table=t \xC2\xB7 mode=replace");
}

}  // namespace
}  // namespace vostrel
