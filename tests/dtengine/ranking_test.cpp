// Ranking: fields, boilerplate and proximity decide the order of what a query matches, never
// which documents match or where their hits are.
#include <gtest/gtest.h>

#include "tests/dtengine/engine_fixture.h"

namespace dtengine_test {
namespace {

class RankingTest : public EngineTest {
 protected:
  // A page of the small site: its navigation, header and footer are the site's, the same on
  // every page; `body` is the page's own text.
  fs::path page(const std::string& name, const std::string& title, const std::string& body) {
    return write("site/" + name,
                 "<html><head><title>" + title + "</title></head><body>"
                 "<header><p>The kiwi growers' handbook</p></header>"
                 "<nav><a href='a.htm'>Kiwi</a> <a href='b.htm'>Kiwi pests</a> <a href='c.htm'>Kiwi tax</a></nav>"
                 "<div role='navigation'>Kiwi index</div>"
                 "<p><!--kavra:repeated-->Kiwi season updates every week</p>" + body +
                 "<footer>Kiwi handbook, all rights reserved</footer></body></html>");
  }
};

TEST_F(RankingTest, APageAboutTheSubjectOutranksPagesThatOnlyRepeatItsBoilerplate) {
  std::vector<fs::path> files = {
      page("about.htm", "Growing vines", "<h2>Pruning</h2><p>Prune kiwi vines in winter; a kiwi spur keeps two buds.</p>"),
      page("other.htm", "Soil", "<p>Deep soil with compost suits climbing plants.</p>"),
      page("more.htm", "Water", "<p>Water young plants twice a week in summer.</p>"),
      // A short page of links that all say the word: an index, a page of navigation.
      write("site/index.htm", "<html><head><title>Index</title></head><body>"
                              "<a href='1'>kiwi</a> <a href='2'>kiwi vines</a> <a href='3'>kiwi buds</a> "
                              "<a href='4'>kiwi spurs</a> and more</body></html>"),
  };
  const std::string index = path("index").string();
  ASSERT_EQ(this->index(index, files), 0);
  SearchResult result = search(index, "kiwi");
  ASSERT_EQ(result.status, 0);
  // Every page still matches: boilerplate stays searchable.
  EXPECT_EQ(result.total, 4);
  ASSERT_EQ(result.documents.size(), 4u);
  EXPECT_EQ(fs::path(result.documents[0].path).filename(), "about.htm");
  // And its hits are every kiwi of the page, the boilerplate's too.
  for (const Found& found : result.documents) {
    if (fs::path(found.path).filename() != "about.htm") continue;
    EXPECT_EQ(found.hits.size(), 9u);
  }
  EXPECT_GT(result.documents[0].score, result.documents[1].score);
  // The word is on every page: the pages that only repeat it read as weak matches, far below
  // the page about it (result pages show each score as a share of the best), not beside it.
  for (size_t i = 1; i < result.documents.size(); ++i)
    EXPECT_LT(result.documents[i].score * 100 / result.documents[0].score, 50) << result.documents[i].path;

  // A word that stands only in the boilerplate still finds the pages.
  EXPECT_EQ(search(index, "handbook").total, 3);
}

TEST_F(RankingTest, TitlesAndHeadingsWeighMoreThanTheBody) {
  std::vector<fs::path> files = {
      write("f/titled.htm", "<html><head><title>Frost</title></head><body><p>Cover the plants at night.</p>"
                            "<p>Frost comes late some years.</p></body></html>"),
      write("f/headed.htm", "<html><head><title>Night work</title></head><body><h2>Frost</h2>"
                            "<p>Cover the plants at night.</p><p>Frost comes late some years.</p></body></html>"),
      write("f/said.htm", "<html><head><title>Spring</title></head><body><p>Frost in spring, frost in autumn: cover "
                          "the plants at night.</p></body></html>"),
  };
  const std::string index = path("index").string();
  ASSERT_EQ(this->index(index, files), 0);
  EXPECT_EQ(search(index, "frost").ranking(), "titled.htm headed.htm said.htm");
}

TEST_F(RankingTest, QueryWordsStandingTogetherRankFirstInNaturalLanguageAndWithConnectors) {
  const std::string filler = " the table has rows and columns of plain values";
  std::vector<fs::path> files = {
      write("p/apart.txt", "foreign" + filler + filler + " key" + filler),
      write("p/together.txt", filler + " a foreign key" + filler + filler),
  };
  const std::string index = path("index").string();
  ASSERT_EQ(this->index(index, files), 0);
  SearchOptions natural;
  natural.flags = ENGINE_SEARCH_NATURAL;
  EXPECT_EQ(search(index, "foreign key", natural).ranking(), "together.txt apart.txt");
  EXPECT_EQ(search(index, "key or foreign").ranking(), "together.txt apart.txt");
  EXPECT_EQ(search(index, "key and foreign").ranking(), "together.txt apart.txt");
  // Hits stay the words' positions.
  EXPECT_EQ(search(index, "key and foreign").describe(), "apart.txt:1,20 together.txt:11,12");
}

// A page's first paragraph says what it is about (a manual page's one-line summary): the same
// words weigh more there than further down.
TEST_F(RankingTest, TheFirstParagraphWeighsMore) {
  const std::string said = "<p>A pergola carries the vines through the summer.</p>";
  const std::string filler =
      "<p>Water the rows in the evening, mulch them well in spring, and keep the grass short between them "
      "so that the roots get the rain.</p>";
  std::vector<fs::path> files = {
      write("l/b-later.htm", "<html><body><h1>Vines</h1>" + filler + filler + said + "</body></html>"),
      write("l/z-first.htm", "<html><body><h1>Vines</h1>" + said + filler + filler + "</body></html>"),
  };
  const std::string index = path("index").string();
  ASSERT_EQ(this->index(index, files), 0);
  EXPECT_EQ(search(index, "pergola").ranking(), "z-first.htm b-later.htm");
}

}  // namespace
}  // namespace dtengine_test
