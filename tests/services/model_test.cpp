/*
 * Pins down the default values of the model classes and the way they copy. A collection holds its
 * children by value, so copying one copies the whole tree below it, and later changes on either
 * side stay there.
 */
#include <gtest/gtest.h>

#include "services/model.h"

namespace {

TEST(Model, FreshObjectsAreEmpty) {
    nimboWinDataobj obj;
    EXPECT_EQ(obj.objType, 1);
    EXPECT_EQ(obj.size, 0);
    EXPECT_EQ(obj.replNum, 0);
    EXPECT_EQ(obj.replStatus, 0);
    for (const std::string* text :
         {&obj.name, &obj.parentColl, &obj.owner, &obj.modifyTime, &obj.rescName, &obj.rescGroup})
        EXPECT_TRUE(text->empty());

    nimboWinCollection coll;
    EXPECT_EQ(coll.objType, 2);
    EXPECT_FALSE(coll.childrenLoaded);
    EXPECT_TRUE(coll.childColls.empty());
    EXPECT_TRUE(coll.childDataobjs.empty());
    EXPECT_TRUE(coll.fullPath.empty());
}

TEST(Model, CopiesAreDeepToAnyLevel) {
    nimboWinCollection grandchild;
    grandchild.name = "g";
    nimboWinDataobj obj;
    obj.name = "f";
    grandchild.childDataobjs.push_back(obj);
    nimboWinCollection child;
    child.name = "c";
    child.childColls.push_back(grandchild);
    nimboWinCollection top;
    top.fullPath = "/z/home/a";
    top.childColls.push_back(child);

    // Tried in both directions: here the copy changes and the original must not, at two levels
    // down. After the assignment below, the original changes and the assigned tree must keep "c".
    nimboWinCollection copy(top);
    copy.childColls[0].childColls[0].name = "changed";
    copy.childColls[0].childColls[0].childDataobjs[0].name = "changed";
    EXPECT_EQ(top.childColls[0].childColls[0].name, "g");
    EXPECT_EQ(top.childColls[0].childColls[0].childDataobjs[0].name, "f");

    nimboWinCollection assigned;
    assigned = top;
    top.childColls[0].name = "gone";
    EXPECT_EQ(assigned.childColls[0].name, "c");
    EXPECT_EQ(assigned.fullPath, "/z/home/a");
}

}  // namespace
