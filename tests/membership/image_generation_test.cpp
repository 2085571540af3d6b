#include "membership/image_generation.h"

#include <gtest/gtest.h>

namespace zelk::membership {
namespace {

TEST(ImageIntent, PhrasesInEitherLanguage) {
  const struct {
    std::string_view message;
    bool wants;
  } cases[] = {
      {"Please DRAW ME a cat", true},
      {"帮我画一只猫", true},
      {"  出图  ", true},
      {"concept art for a game", true},
      {"redraw all the charts", true},
      {"drawing", false},
      {"   ", false},
      {"", false},
      {"Refactor the image cache", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wants_image_generation(c.message), c.wants) << c.message;
}

TEST(ImageIntent, ImageModelNames) {
  const struct {
    std::string_view model;
    bool image;
  } cases[] = {
      {" Morvek-IMG ", true},
      {"morvek-img-hd", true},
      {"morvek-image", true},
      {"MORVEK_IMG", true},
      {"morvek-im", false},
      {"morvek-images", false},
      {"", false},
      {"morvek-2.1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_image_model_alias(c.model), c.image) << c.model;
}

TEST(ImageMarker, ByteForByte) {
  EXPECT_EQ(generate_image_call_marker("a fox", std::nullopt, 0),
            R"j({"__zelk_generate_image":true,"n":1,"prompt":"a fox","size":null})j");
  EXPECT_EQ(
      generate_image_call_marker("猫 \"quoted\"", "1024x1024", 9),
      R"j({"__zelk_generate_image":true,"n":4,"prompt":"猫 \"quoted\"","size":"1024x1024"})j");
}

TEST(ImageSizeHint, AddsSizeAndVariationLines) {
  EXPECT_EQ(append_image_size_hint("  a fox ", "1024x1024", 3),
            "a fox\n\n[size: 1024x1024]\n\n[generate 3 variations]");
  EXPECT_EQ(append_image_size_hint("a fox", "  ", 1), "a fox");
  EXPECT_EQ(append_image_size_hint("a fox", std::nullopt, 9), "a fox\n\n[generate 4 variations]");
  EXPECT_EQ(append_image_size_hint("a fox", std::nullopt, 0), "a fox");
}

TEST(ImageAnswer, ExtractsContentPartsAndDataItems) {
  const struct {
    std::string_view body;
    std::optional<std::string> content;
  } cases[] = {
      {R"j({"choices":[{"message":{"content":"  plain text  "}}]})j", "  plain text  "},
      {R"j({"choices":[{"message":{"content":[{"type":"text","text":"Here"},)j"
       R"j({"type":"image_url","image_url":{"url":"https://i.invalid/a.png"}}]}}]})j",
       "Here\n\n![](https://i.invalid/a.png)"},
      {R"j({"choices":[{"message":{"content":[{"type":"output_image","url":"u1","image_url":"u2"},)j"
       R"j({"text":"t1"},{"text":"t2"}]}}]})j",
       "t1\nt2\n\n![](u2)\n\n![](u1)"},
      {R"j({"choices":[{"message":{"content":[{"text":"only"}]}}]})j", "only"},
      {R"j({"choices":[{"message":{"content":[]}}],"data":[{"b64_json":"QUJD"}]})j",
       "![](data:image/png;base64,QUJD)"},
      {R"j({"data":[{"url":"u","b64_json":"Zg=="},{"b64_json":""}]})j",
       "![](u)\n\n![](data:image/png;base64,Zg==)"},
      {R"j({"data":[{"b64_json":""}]})j", std::nullopt},
      {R"j({"choices":[]})j", std::nullopt},
      {R"j({"choices":[{"message":{"content":7}}]})j", std::nullopt},
      {"not json", std::nullopt},
      {"[1,2]", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_generated_images(c.body), c.content) << c.body;
}

TEST(ImageAnswer, CollectsReferencesOnceInOrder) {
  EXPECT_EQ(
      collect_image_urls("See [site](https://s.invalid/page) and ![x](https://i.invalid/a.png)"
                         " again ![y](https://i.invalid/a.png)\n"
                         "bare https://i.invalid/b.JPG, and https://s.invalid/page too\n"
                         "'https://cdn.invalid/img/9)。 data:image/png;base64,AAAA"),
      (std::vector<std::string>{"https://s.invalid/page", "https://i.invalid/a.png",
                                "https://i.invalid/b.JPG", "https://cdn.invalid/img/9",
                                "data:image/png;base64,AAAA"}));
  EXPECT_TRUE(collect_image_urls("no links here ](").empty());
}

TEST(ImageReply, MarkdownFromTheAnswer) {
  ImageReply reply = render_image_generation_reply("  ![a](https://i.invalid/a.png)  ", 1);
  EXPECT_EQ(reply.markdown, "![a](https://i.invalid/a.png)");
  reply = render_image_generation_reply("https://i.invalid/a.png https://i.invalid/b.png", 1);
  EXPECT_EQ(reply.markdown,
            "![generated](https://i.invalid/a.png)\n\n![generated](https://i.invalid/b.png)");
  reply = render_image_generation_reply("https://i.invalid/a.png https://i.invalid/b.png", 3);
  EXPECT_EQ(reply.markdown,
            "![image 1](https://i.invalid/a.png)\n\n![image 2](https://i.invalid/b.png)");
  reply = render_image_generation_reply(" I cannot draw that. ", 1);
  EXPECT_EQ(reply.markdown, "I cannot draw that.");
  EXPECT_TRUE(reply.image_urls.empty());
  reply = render_image_generation_reply(" \n ", 1);
  EXPECT_EQ(reply.markdown, "Image generation returned an empty response.");
}

TEST(ImageToolResult, OkOrTheFailureCode) {
  ImageReply reply = render_image_generation_reply("https://i.invalid/a.png", 1);
  reply.raw_text = "https://i.invalid/a.png";
  EXPECT_EQ(render_generated_images("a fox", reply),
            R"j({"display":"![generated](https://i.invalid/a.png)",)j"
            R"j("image_urls":["https://i.invalid/a.png"],)j"
            R"j("markdown":"![generated](https://i.invalid/a.png)","ok":true,)j"
            R"j("product_model":"morvek-img","prompt":"a fox","tool":"zelk_generate_image"})j");

  reply = render_image_generation_reply("", 1);
  reply.raw_text = "{\"choices\":[]}";
  EXPECT_EQ(render_generated_images("a fox", reply),
            R"j({"display":"Image generation returned an empty response.",)j"
            R"j("error":"image_generation_failed","image_urls":[],)j"
            R"j("markdown":"Image generation returned an empty response.",)j"
            R"j("message":"{\"choices\":[]}","ok":false,"product_model":"morvek-img",)j"
            R"j("prompt":"a fox","tool":"zelk_generate_image"})j");
}

}  // namespace
}  // namespace zelk::membership
