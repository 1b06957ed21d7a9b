#pragma once

#include "service_test_support.hpp"
#include "vesk/service/service_library.hpp"

namespace vesk::service::testing {

// Smith of 2019 and of 2020, a work in the Trash, and two works merged into
// one (they share a DOI).
class EndpointsFixture : public ::testing::Test {
 protected:
  EndpointsFixture() : library_(fixture_.opener()) {
    smith2019_ = fixture_.add(work_fields(Json::array({person("Smith", "John")}), 2019,
                                          "Rivers of the north", {{"container-title", "Water"}}));
    smith2020_ = fixture_.add(work_fields(Json::array({person("Smith", "Anna")}), 2020, "Lakes"));
    trashed_ = fixture_.add(work_fields(Json::array({person("Smith")}), 2020, "Gone"));
    fixture_.trash(trashed_);
    kept_ = fixture_.add(
        work_fields(Json::array({person("Brown")}), 2018, "Merged", {{"DOI", "10.1000/same"}}));
    folded_ = fixture_.add(
        work_fields(Json::array({person("Brown")}), 2018, "Merged", {{"DOI", "10.1000/same"}}));
    fixture_.merge(kept_, folded_);
    if (folded_ < kept_) std::swap(kept_, folded_);  // the smaller id survives
  }

  FixtureLibrary fixture_;
  ServiceLibrary library_;
  std::string smith2019_, smith2020_, trashed_, kept_, folded_;
};

}  // namespace vesk::service::testing
