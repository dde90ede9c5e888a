/*
 * Tests a list of TObject pointers in three forms: TList editing, ObjectList with callbacks and
 * explicit freeing, and OwningObjectList, which frees what it removes and what it still holds when
 * it dies. The fixture owns its Items through unique_ptr, so there a list only refers to its
 * entries. Free order is read from the log that Item writes in its destructor. Each callback kind
 * is tried both as a plain function pointer and as a bound callable, and null entries are listed
 * and passed along.
 */
#include "dialogs/ObjList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

// An entry that records its destruction in a shared log.
class Item : public TObject
{
public:
    // With no log the destruction is not recorded; the fixture's items use this.
    Item(std::string key, std::vector<std::string> *log = nullptr) : Key(std::move(key)), Log(log) {}
    ~Item() override
    {
        if (Log)
            Log->push_back(Key);
    }
    std::string Key;
    std::vector<std::string> *Log;
};

// The cast holds only for non-null entries that are Items; callers must check for null first.
std::string KeyOf(TObject *o) { return static_cast<Item *>(o)->Key; }

// Null entries show as '-', so "a-c" means a null between a and c.
std::string Keys(const TList &l)
{
    std::string s;
    for (int i = 0; i < l.Count(); ++i)
        s += l[i] ? KeyOf(l[i]) : std::string("-");
    return s;
}

// Fixture: a list of items it owns itself (the list only refers to them).
class ObjListTest : public ::testing::Test
{
protected:
    // The fixture keeps ownership, so Delete, Clear and SetCount on the list free nothing, and the
    // position in owned is the creation order used by the IndexOf checks.
    Item *Make(const std::string &key)
    {
        owned.push_back(std::make_unique<Item>(key));
        return owned.back().get();
    }
    void Fill(const std::vector<std::string> &keys)
    {
        for (const auto &k : keys)
            list.Add(Make(k));
    }
    std::vector<std::unique_ptr<Item>> owned;
    // Declared after owned, the list is destroyed first, so it never outlives the items it points
    // to.
    ObjectList list;
};

// ---- callbacks used in both forms

struct Recorder
{
    // Search callbacks record an empty text, since only which entries were asked and in what order
    // matter.
    std::vector<std::pair<TObject *, std::string>> calls;
    void Visit(TObject *o, void *data) { calls.push_back({o, *static_cast<std::string *>(data)}); }
    void Visit2(TObject *o, void *d1, void *d2)
    {
        calls.push_back({o, *static_cast<std::string *>(d1) + *static_cast<std::string *>(d2)});
    }
    bool KeyIs(TObject *o, void *data)
    {
        calls.push_back({o, ""});
        return KeyOf(o) == *static_cast<std::string *>(data);
    }
    bool KeyIsEither(TObject *o, void *d1, void *d2)
    {
        calls.push_back({o, ""});
        return KeyOf(o) == *static_cast<std::string *>(d1) || KeyOf(o) == *static_cast<std::string *>(d2);
    }
};

// A shared record for the plain callbacks; each test clears it before use.
std::vector<TObject *> g_seen;
void PlainVisit(TObject *o, void *data)
{
    g_seen.push_back(o);
    ++*static_cast<int *>(data);
}
void PlainVisit2(TObject *o, void *d1, void *d2)
{
    g_seen.push_back(o);
    *static_cast<int *>(d1) += 1;
    *static_cast<int *>(d2) += 2;
}
bool PlainKeyIs(TObject *o, void *data)
{
    g_seen.push_back(o);
    return KeyOf(o) == *static_cast<std::string *>(data);
}
bool PlainKeyIsEither(TObject *o, void *d1, void *d2)
{
    g_seen.push_back(o);
    return KeyOf(o) == *static_cast<std::string *>(d1) || KeyOf(o) == *static_cast<std::string *>(d2);
}
bool PlainLess(TObject *a, TObject *b) { return KeyOf(a) < KeyOf(b); }
// The flag comes in through the void pointer, and true reverses the order.
bool PlainLessOrGreater(TObject *a, TObject *b, void *descending)
{
    return *static_cast<bool *>(descending) ? KeyOf(b) < KeyOf(a) : KeyOf(a) < KeyOf(b);
}

} // namespace

// ------------------------------------------------------------------ TList

TEST_F(ObjListTest, BaseListEditing)
{
    Fill({"a", "b", "c"});
    EXPECT_EQ(list.Count(), 3);
    // Add returns the new entry's index, and Insert at Count appends.
    EXPECT_EQ(list.Add(Make("d")), 3);
    list.Insert(0, Make("x"));
    list.Insert(list.Count(), Make("y"));
    EXPECT_EQ(Keys(list), "xabcdy");
    list.Delete(2);
    EXPECT_EQ(Keys(list), "xacdy");
    list.Exchange(0, 4);
    EXPECT_EQ(Keys(list), "yacdx");
    EXPECT_EQ(list.IndexOf(owned[2].get()), 2); // "c"
    EXPECT_EQ(list.IndexOf(owned[1].get()), -1); // "b" was deleted
    // Null entries can be stored and inserted; Pack removes them and keeps the order of the rest.
    list.Put(1, nullptr);
    list.Insert(3, nullptr);
    EXPECT_EQ(Keys(list), "y-c-dx");
    list.Pack();
    EXPECT_EQ(Keys(list), "ycdx");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // Clear empties the storage too, leaving Capacity at 0.
    EXPECT_EQ(list.Capacity(), 0);
    EXPECT_EQ(owned.size(), 6u); // the list freed nothing
}

TEST_F(ObjListTest, CountAndCapacityAreSettable)
{
    Fill({"a", "b"});
    // A larger count pads with null entries; a smaller one drops the tail without freeing it.
    list.SetCount(5);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_GE(list.Capacity(), 5);
    EXPECT_EQ(Keys(list), "ab---");
    list.SetCount(1);
    EXPECT_EQ(Keys(list), "a");
    list.SetCapacity(40);
    EXPECT_EQ(list.Capacity(), 40);
    EXPECT_EQ(Keys(list), "a");
    list.SetCapacity(1);
    EXPECT_EQ(list.Capacity(), 1);
    // Both refusals leave the one entry in place, as the last check shows.
    EXPECT_THROW(list.SetCapacity(0), std::out_of_range);
    EXPECT_THROW(list.SetCount(-1), std::out_of_range);
    EXPECT_EQ(Keys(list), "a");
}

TEST_F(ObjListTest, BadIndexesThrowOutOfRange)
{
    Fill({"a", "b"});
    // Get, Put, Delete and Exchange accept 0..Count-1, while Insert also accepts Count, so with
    // two entries Insert(3) is the first bad insert.
    const std::vector<std::function<void()>> bad = {
        [&] { (void)list.Get(-1); },
        [&] { (void)list.Get(2); },
        [&] { (void)list[5]; },
        [&] { list.Put(2, nullptr); },
        [&] { list.Delete(2); },
        [&] { list.Delete(-1); },
        [&] { list.Exchange(0, 2); },
        [&] { list.Exchange(-1, 0); },
        [&] { list.Insert(3, nullptr); },
        [&] { list.Insert(-1, nullptr); },
    };
    for (std::size_t i = 0; i < bad.size(); ++i)
        EXPECT_THROW(bad[i](), std::out_of_range) << "case " << i;
    EXPECT_EQ(Keys(list), "ab");
}

TEST_F(ObjListTest, GrowsAcrossManyAdds)
{
    for (int i = 0; i < 1000; ++i)
        list.Add(Make(std::to_string(i)));
    ASSERT_EQ(list.Count(), 1000);
    EXPECT_GE(list.Capacity(), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(list[i], owned[i].get());
}

TEST_F(ObjListTest, AtGivesTheEntryAsItsClassWithGetsIndexChecks)
{
    Fill({"a", "b"});
    list.Add(nullptr);
    // At casts the entry to the asked class: a null entry gives nullptr, a const list gives a
    // const pointer, and the indexes are checked as Get checks them.
    Item *b = list.At<Item>(1);
    EXPECT_EQ(b, owned[1].get());
    EXPECT_EQ(b->Key, "b");
    const ObjectList &view = list;
    const Item *a = view.At<const Item>(0);
    EXPECT_EQ(a->Key, "a");
    EXPECT_EQ(list.At<Item>(2), nullptr);
    EXPECT_THROW((void)list.At<Item>(3), std::out_of_range);
    EXPECT_THROW((void)list.At<Item>(-1), std::out_of_range);
}

// ----------------------------------------------------------- housekeeping

TEST(ObjListOwnership, ClearAndDestroyFreesInIndexOrderAndKeepsListUsable)
{
    std::vector<std::string> log;
    ObjectList l;
    // The null entry is skipped, the rest are freed in index order, and the emptied list takes new
    // entries.
    l.Add(new Item("a", &log));
    l.Add(nullptr);
    l.Add(new Item("b", &log));
    l.Add(new Item("c", &log));
    l.ClearAndDestroy();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(l.Count(), 0);
    EXPECT_EQ(l.Capacity(), 0);
    l.Add(new Item("d", &log));
    EXPECT_EQ(l.Count(), 1);
    l.ClearAndDestroy();
    EXPECT_EQ(log.back(), "d");
}

TEST(ObjListOwnership, ClearAndDestroyRunsDerivedDestructorsOfNestedLists)
{
    std::vector<std::string> log;
    ObjectList outer;
    // The inner list is deleted as a plain entry through TObject. Its own destructor frees only
    // its array, so "inner" survives and the test frees it through kept.
    auto *inner = new ObjectList;
    inner->Add(new Item("inner", &log));
    outer.Add(inner);
    outer.Add(new Item("outer", &log));
    // Freeing the inner list frees only its array, not its entry.
    Item *kept = static_cast<Item *>(inner->Get(0));
    outer.ClearAndDestroy();
    EXPECT_EQ(log, (std::vector<std::string>{"outer"}));
    delete kept;
    EXPECT_EQ(log.back(), "inner");
}

TEST(ObjListOwnership, AnEntryListedTwiceIsFreedOnce)
{
    std::vector<std::string> log;
    ObjectList l;
    l.Add(new Item("a", &log));
    l.Add(new Item("b", &log));
    // Appending a list to itself gives each item twice, and ClearAndDestroy still frees each one
    // only once.
    l.AddObjects(&l);
    ASSERT_EQ(l.Count(), 4);
    l.ClearAndDestroy();
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

TEST(ObjListOwnership, ReleaseList)
{
    // ReleaseList takes the pointer by reference: null does nothing, and otherwise it frees the
    // entries and the list and sets the pointer to null. The unique_ptr form does the same.
    ObjectList *none = nullptr;
    ObjectList::ReleaseList(none); // nothing happens
    EXPECT_EQ(none, nullptr);

    std::vector<std::string> log;
    auto *l = new ObjectList;
    l->Add(new Item("a", &log));
    l->Add(new Item("b", &log));
    ObjectList::ReleaseList(l);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));

    auto u = std::make_unique<ObjectList>();
    u->Add(new Item("c", &log));
    ObjectList::ReleaseList(u);
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(log.back(), "c");
    std::unique_ptr<ObjectList> empty;
    ObjectList::ReleaseList(empty);
    EXPECT_EQ(empty, nullptr);
}

TEST(ObjListOwnership, OwningListFreesItsEntriesWithItself)
{
    std::vector<std::string> log;
    {
        OwningObjectList held;
        held.Add(new Item("a", &log));
        held.Add(nullptr);
        held.Add(new Item("b", &log));
        // The duplicate and the null entry are handled as ClearAndDestroy handles them: each
        // distinct item is freed once.
        held.AddObjects(&held); // listed twice, freed once
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));

    auto pointed = std::make_unique<OwningObjectList>();
    pointed->Add(new Item("c", &log));
    pointed.reset();
    EXPECT_EQ(log.back(), "c");

    // Cleared early, it is still usable and frees only what it holds then.
    OwningObjectList reused;
    reused.Add(new Item("d", &log));
    reused.ClearAndDestroy();
    // The log holds a, b, c and d, so ClearAndDestroy freed d and the later destruction of reused
    // frees nothing more.
    EXPECT_EQ(log.size(), 4u);
}

TEST(ObjListOwnership, OwningListTakesNoEntriesOfAnotherOwningList)
{
    std::vector<std::string> log;
    {
        OwningObjectList first;
        OwningObjectList second;
        second.Add(new Item("a", &log));
        // Taking entries from another owning list would let two lists free the same item, so
        // AddObjects refuses before adding anything.
        EXPECT_THROW(first.AddObjects(&second), std::invalid_argument);
        EXPECT_EQ(first.Count(), 0);
        EXPECT_EQ(second.Count(), 1);
    }
    EXPECT_EQ(log, std::vector<std::string>{"a"}); // freed once, by its list
}

// The read-only view converts to a plain list pointer: handed back to
// AddObjects, it is refused as the owning list itself is, except for the
// list's own entries.
TEST(ObjListOwnership, OwningListTakesNoEntriesThroughAnotherOwningListsView)
{
    const struct
    {
        const char *name;
        std::function<const TList *(const OwningObjectList &)> source;
    } ways[] = {
        {"view", [](const OwningObjectList &l) { return &l.Items(); }},
        {"view as plain list", [](const OwningObjectList &l) { return static_cast<const TList *>(&l.Items()); }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        std::vector<std::string> log;
        {
            OwningObjectList first;
            OwningObjectList second;
            second.Add(new Item("a", &log));
            EXPECT_THROW(first.AddObjects(way.source(second)), std::invalid_argument);
            EXPECT_EQ(first.Count(), 0);
            EXPECT_EQ(second.Count(), 1);

            first.Add(new Item("b", &log));
            // Entries that the list already owns may be listed again, because it frees each one
            // once.
            first.AddObjects(way.source(first)); // its own entries: listed twice, freed once
            EXPECT_EQ(Keys(first.Items()), "bb");
        }
        // Sorting makes the check independent of the order in which the two lists are destroyed.
        std::sort(log.begin(), log.end());
        EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
    }
}

TEST(ObjListOwnership, OwningListFreesWhatItsRemovalOperationsRemove)
{
    struct Case
    {
        const char *name;
        std::function<void(OwningObjectList &, std::vector<std::string> &)> act;
        std::string left;
        std::vector<std::string> freed;
    };
    // Each removal frees just the entries it takes out. Putting the entry that is already there
    // frees nothing, and a larger count adds only null entries.
    const Case cases[] = {
        {"Delete", [](OwningObjectList &l, auto &) { l.Delete(1); }, "ac", {"b"}},
        {"Put another", [](OwningObjectList &l, auto &log) { l.Put(1, new Item("d", &log)); }, "adc", {"b"}},
        {"Put the same", [](OwningObjectList &l, auto &) { l.Put(1, l.Get(1)); }, "abc", {}},
        {"Put null", [](OwningObjectList &l, auto &) { l.Put(1, nullptr); }, "a-c", {"b"}},
        {"Clear", [](OwningObjectList &l, auto &) { l.Clear(); }, "", {"a", "b", "c"}},
        {"smaller count", [](OwningObjectList &l, auto &) { l.SetCount(1); }, "a", {"b", "c"}},
        {"larger count", [](OwningObjectList &l, auto &) { l.SetCount(5); }, "abc--", {}},
        {"same count", [](OwningObjectList &l, auto &) { l.SetCount(3); }, "abc", {}},
        {"bad index",
         [](OwningObjectList &l, auto &) {
             EXPECT_THROW(l.Delete(3), std::out_of_range);
             EXPECT_THROW(l.Put(-1, nullptr), std::out_of_range);
             EXPECT_THROW(l.SetCount(-1), std::out_of_range);
         },
         "abc",
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        {
            OwningObjectList l;
            for (const char *k : {"a", "b", "c"})
                l.Add(new Item(k, &log));
            c.act(l, log);
            EXPECT_EQ(Keys(l.Items()), c.left);
            EXPECT_EQ(log, c.freed);
        }
        // Whatever was left went with the list, each entry once.
        std::sort(log.begin(), log.end());
        EXPECT_EQ(std::adjacent_find(log.begin(), log.end()), log.end());
        // Everything that was left is freed with the list, so the log ends with each item once:
        // three, or four when "Put another" added d.
        EXPECT_EQ(log.size(), c.name == std::string("Put another") ? 4u : 3u);
    }
}

TEST(ObjListOwnership, RemovedEntryIsOutOfTheListWhenItIsFreed)
{
    // An entry that notes, as it is freed, whether its list still holds it.
    class Probe : public TObject
    {
    public:
        Probe(const OwningObjectList *list, std::vector<bool> *listed) : List(list), Listed(listed) {}
        // Contains answers false only if the list took the entry out before deleting it.
        ~Probe() override { Listed->push_back(List->Contains(this)); }
        const OwningObjectList *List;
        std::vector<bool> *Listed;
    };
    std::vector<bool> listed;
    OwningObjectList l;
    for (int i = 0; i < 4; ++i)
        l.Add(new Probe(&l, &listed));
    // Delete(0) frees the first probe, Put frees the second, and SetCount(1) frees the last two,
    // so four falses are logged and one null entry is left. Because that entry is null, Keys never
    // casts a Probe to Item.
    l.Delete(0);
    l.Put(0, nullptr);
    l.SetCount(1);
    EXPECT_EQ(listed, (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(Keys(l.Items()), "-");
}

TEST(ObjListOwnership, OwningListTakesAnEntryFromAUniquePointer)
{
    std::vector<std::string> log;
    {
        OwningObjectList l;
        // The unique_ptr form hands the entry over and returns it typed as Item.
        Item *a = l.Add(std::make_unique<Item>("a", &log));
        ASSERT_EQ(l.Count(), 1);
        EXPECT_EQ(l.Get(0), a);
        EXPECT_EQ(a->Key, "a");
        l.Add(new Item("b", &log)); // a plain pointer still hands the entry over
        EXPECT_TRUE(log.empty());
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b"}));
}

// An owning list cannot be handed to code that takes a plain list, whose
// removals would free nothing; what it hands out for reading is read-only.
// It can itself be an entry of a list.
static_assert(!std::is_convertible_v<OwningObjectList &, ObjectList &>);
// Not convertible to a TList pointer either, so no plain-list code can remove entries without
// freeing them.
static_assert(!std::is_convertible_v<OwningObjectList *, TList *>);
static_assert(std::is_same_v<decltype(std::declval<OwningObjectList &>().Items()), const ObjectList &>);
// Still a TObject, so it can be stored as an entry of another list.
static_assert(std::is_convertible_v<OwningObjectList *, TObject *>);

// The owning list walks, searches, sorts and filters as an ObjectList does;
// a filtered list shares the entries and frees none of them.
TEST(ObjListOwnership, OwningListWalksSearchesSortsAndFilters)
{
    std::vector<std::string> log;
    {
        OwningObjectList l;
        for (const char *k : {"c", "a", "b"})
            l.Add(std::make_unique<Item>(k, &log));
        std::string visited;
        l.Apply([](TObject *o, void *d) { *static_cast<std::string *>(d) += KeyOf(o); }, &visited);
        EXPECT_EQ(visited, "cab");
        const auto isKey = [](TObject *o, void *d) { return KeyOf(o) == static_cast<const char *>(d); };
        // The data parameter is a non-const void pointer; the callback only reads through it.
        EXPECT_EQ(l.SearchIndex(isKey, const_cast<char *>("a")), 1);
        l.Sort([](TObject *a, TObject *b) { return KeyOf(a) < KeyOf(b); });
        EXPECT_EQ(Keys(l.Items()), "abc");
        {
            // The filtered list points at the same items, and destroying it frees none of them, as
            // the empty log shows.
            const std::unique_ptr<ObjectList> picked =
                l.Filter([](TObject *o, void *) { return KeyOf(o) != "b"; }, nullptr);
            EXPECT_EQ(Keys(*picked), "ac");
        }
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(l.Get(0), l.Search(isKey, const_cast<char *>("a")));
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ObjListTest, AddObjectsAppendsSharedEntries)
{
    Fill({"a", "b"});
    ObjectList other;
    other.Add(Make("c"));
    other.Add(nullptr);
    other.Add(Make("d"));
    // The null entry is copied, and the source keeps all three of its entries.
    list.AddObjects(&other);
    EXPECT_EQ(Keys(list), "abc-d");
    EXPECT_EQ(Keys(other), "c-d"); // the source keeps its entries
    EXPECT_EQ(list[2], other[0]);

    ObjectList empty;
    list.AddObjects(&empty);
    EXPECT_EQ(Keys(list), "abc-d");

    // Appending the list to itself copies the five entries it held when the call began, giving
    // ten.
    list.AddObjects(&list);
    EXPECT_EQ(Keys(list), "abc-dabc-d");

    // A null source is refused, and the ten entries stay as they were.
    EXPECT_THROW(list.AddObjects(nullptr), std::invalid_argument);
    EXPECT_EQ(list.Count(), 10);
}

TEST_F(ObjListTest, Contains)
{
    Fill({"a", "b"});
    Item stranger("z");
    EXPECT_TRUE(list.Contains(owned[1].get()));
    EXPECT_FALSE(list.Contains(&stranger));
    // Contains compares pointers, so nullptr is found only once a null entry is stored.
    EXPECT_FALSE(list.Contains(nullptr));
    list.Add(nullptr);
    EXPECT_TRUE(list.Contains(nullptr));
}

// ------------------------------------------------------- callback family

TEST_F(ObjListTest, EmptyListMakesNoCall)
{
    int plainCalls = 0;
    g_seen.clear();
    list.Apply(PlainVisit, &plainCalls);
    list.Apply2(PlainVisit2, &plainCalls, &plainCalls);
    std::string key = "a";
    EXPECT_EQ(list.Search(PlainKeyIs, &key), nullptr);
    EXPECT_EQ(list.SearchIndex(PlainKeyIs, &key), -1);
    // Filter still returns a list, which is empty here.
    auto filtered = list.Filter(PlainKeyIs, &key);
    ASSERT_NE(filtered, nullptr);
    EXPECT_EQ(filtered->Count(), 0);
    list.Sort(PlainLess);
    Fill({"q"});
    list.Sort(PlainLess); // one entry: nothing to compare
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(plainCalls, 0);
}

TEST_F(ObjListTest, ApplyVisitsEveryEntryInOrderInBothForms)
{
    Fill({"a", "b", "c"});
    list.Add(nullptr); // nil entries are passed too

    g_seen.clear();
    // PlainVisit2 gets the same counter twice when given &n1 twice, but here Apply counts 4 into
    // n1, and Apply2 adds 1 to n1 and 2 to n2 for each of the 4 entries: 8 and 8.
    int n1 = 0, n2 = 0;
    list.Apply(PlainVisit, &n1);
    list.Apply2(PlainVisit2, &n1, &n2);
    EXPECT_EQ(n1, 8);
    EXPECT_EQ(n2, 8);
    ASSERT_EQ(g_seen.size(), 8u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(g_seen[i], list[i]);
        EXPECT_EQ(g_seen[i + 4], list[i]);
    }

    Recorder rec;
    std::string d1 = "x", d2 = "y";
    // bind_front gives a callable with the plain signature, which is taken as the bound form;
    // Apply2 is also shown with an explicit CTApplyProcO2.
    list.Apply(std::bind_front(&Recorder::Visit, &rec), &d1);
    list.Apply2(CTApplyProcO2(std::bind_front(&Recorder::Visit2, &rec)), &d1, &d2);
    ASSERT_EQ(rec.calls.size(), 8u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(rec.calls[i].first, list[i]);
        EXPECT_EQ(rec.calls[i].second, "x");
        EXPECT_EQ(rec.calls[i + 4].first, list[i]);
        EXPECT_EQ(rec.calls[i + 4].second, "xy");
    }
}

TEST_F(ObjListTest, SearchStopsAtTheFirstMatch)
{
    Fill({"a", "b", "c", "b", "d"});
    TObject *firstB = list[1];
    std::string b = "b", none = "z", d = "d";

    g_seen.clear();
    EXPECT_EQ(list.Search(PlainKeyIs, &b), firstB);
    // Two calls means the walk stopped at the first "b", at index 1, without reaching the second.
    EXPECT_EQ(g_seen.size(), 2u); // no call after the match
    EXPECT_EQ(list.SearchIndex(PlainKeyIs, &b), 1);
    EXPECT_EQ(list.SearchIndex(PlainKeyIs, &none), -1);
    EXPECT_EQ(list.Search(PlainKeyIs, &none), nullptr);
    g_seen.clear();
    // Either key matches: "b" at index 1 comes before "d" at index 4, after two calls.
    EXPECT_EQ(list.Search2(PlainKeyIsEither, &d, &b), firstB);
    EXPECT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(list.SearchIndex2(PlainKeyIsEither, &none, &d), 4);
    EXPECT_EQ(list.SearchIndex2(PlainKeyIsEither, &none, &none), -1);

    Recorder rec;
    EXPECT_EQ(list.Search(std::bind_front(&Recorder::KeyIs, &rec), &b), firstB);
    EXPECT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(list.SearchIndex(std::bind_front(&Recorder::KeyIs, &rec), &d), 4);
    EXPECT_EQ(list.Search2(std::bind_front(&Recorder::KeyIsEither, &rec), &none, &none), nullptr);
    EXPECT_EQ(list.SearchIndex2(std::bind_front(&Recorder::KeyIsEither, &rec), &d, &none), 4);
}

TEST_F(ObjListTest, FilterBuildsANewSharedListInOrder)
{
    Fill({"a", "b", "c", "b"});
    std::string b = "b", c = "c";
    g_seen.clear();
    auto only = list.Filter(PlainKeyIs, &b);
    // Every entry is asked once, and the matches keep their order and pointers.
    EXPECT_EQ(g_seen.size(), 4u); // one call per entry
    EXPECT_EQ(Keys(*only), "bb");
    EXPECT_EQ((*only)[0], list[1]);
    EXPECT_EQ((*only)[1], list[3]);

    auto either = list.Filter2(PlainKeyIsEither, &b, &c);
    EXPECT_EQ(Keys(*either), "bcb");

    Recorder rec;
    auto bound = list.Filter(std::bind_front(&Recorder::KeyIs, &rec), &c);
    EXPECT_EQ(Keys(*bound), "c");
    EXPECT_EQ(rec.calls.size(), 4u);
    auto bound2 = list.Filter2(std::bind_front(&Recorder::KeyIsEither, &rec), &c, &b);
    EXPECT_EQ(Keys(*bound2), "bcb");
    // Freeing the filtered lists plainly leaves the source intact.
    only.reset();
    either.reset();
    EXPECT_EQ(Keys(list), "abcb");
}

TEST_F(ObjListTest, SortOrdersByTheCallback)
{
    struct Case
    {
        std::vector<std::string> in;
        std::string sorted;
    };
    const Case cases[] = {
        {{"3", "1", "2"}, "123"},
        {{"2", "1"}, "12"},
        {{"e", "d", "c", "b", "a"}, "abcde"},
        {{"a", "b", "c", "d"}, "abcd"},
        {{"k", "c", "x", "a", "m", "b", "z", "q", "e", "c", "h"}, "abccehkmqxz"},
    };
    for (const auto &c : cases) {
        list.Clear();
        Fill(c.in);
        list.Sort(PlainLess);
        EXPECT_EQ(Keys(list), c.sorted);
        bool descending = true;
        // Sort2 passes the flag through to the callback, which reverses the order.
        list.Sort2(PlainLessOrGreater, &descending);
        EXPECT_EQ(Keys(list), std::string(c.sorted.rbegin(), c.sorted.rend()));
        list.Sort(CTSortProcO([](TObject *a, TObject *b) { return KeyOf(a) < KeyOf(b); }));
        EXPECT_EQ(Keys(list), c.sorted);
        int calls = 0;
        list.Sort2(CTSortProcO2([&calls](TObject *a, TObject *b, void *desc) {
                       ++calls;
                       return PlainLessOrGreater(a, b, desc);
                   }),
                   &descending);
        EXPECT_EQ(Keys(list), std::string(c.sorted.rbegin(), c.sorted.rend()));
        EXPECT_GT(calls, 0);
    }
}

TEST_F(ObjListTest, SortComparesLaterWithEarlierAtHalvingGaps)
{
    // Count 5: gap 2 passes until quiet, then gap 1 passes until quiet.
    Fill({"e", "d", "c", "b", "a"});
    // Each pair is (later entry at i + gap, earlier entry at i); when the callback returns true
    // the two are exchanged. For example, gap 2 starts with c at 2 against e at 0.
    std::vector<std::pair<std::string, std::string>> calls;
    list.Sort(CTSortProcO([&](TObject *a, TObject *b) {
        calls.push_back({KeyOf(a), KeyOf(b)});
        return KeyOf(a) < KeyOf(b);
    }));
    EXPECT_EQ(Keys(list), "abcde");
    // Worked by hand from "edcba":
    // gap 2, pass 1: (c,e) swap -> cdeba; (b,d) swap -> cbeda; (a,e) swap -> cbade
    // gap 2, pass 2: (a,c) swap -> abcde; (d,b) ; (e,c)
    // gap 2, pass 3: (c,a) ; (d,b) ; (e,c)   quiet
    // gap 1, pass 1: (b,a) ; (c,b) ; (d,c) ; (e,d)   quiet
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"c", "e"}, {"b", "d"}, {"a", "e"}, {"a", "c"}, {"d", "b"}, {"e", "c"},
        {"c", "a"}, {"d", "b"}, {"e", "c"}, {"b", "a"}, {"c", "b"}, {"d", "c"}, {"e", "d"},
    };
    // Thirteen calls: three gap-2 passes of three comparisons each, and one quiet gap-1 pass of
    // four.
    EXPECT_EQ(calls, expected);
}

TEST_F(ObjListTest, SortMayReorderEqualEntries)
{
    // Two "B" entries told apart by identity; the sort is not stable.
    Fill({"B", "B", "A", "C"});
    // Trace from B1 B2 A C: at gap 2, A is compared with B1 and they swap, giving A B2 B1 C. No
    // pair swaps after that, since equal keys never compare less, so B2 ends ahead of B1.
    TObject *b1 = list[0], *b2 = list[1];
    list.Sort(PlainLess);
    EXPECT_EQ(Keys(list), "ABBC");
    EXPECT_EQ(list[1], b2);
    EXPECT_EQ(list[2], b1);
}

TEST_F(ObjListTest, SortWithANonStrictCallbackEndsWithAnError)
{
    Fill({"b", "a", "b"});
    // With <= the two "b" entries answer true in both orders; Sort ends with logic_error.
    EXPECT_THROW(list.Sort(CTSortProcO([](TObject *a, TObject *b) { return KeyOf(a) <= KeyOf(b); })),
                 std::logic_error);
    // Unary plus turns the captureless lambda into a function pointer, so this line tests the
    // plain form.
    EXPECT_THROW(list.Sort(+[](TObject *, TObject *) { return true; }), std::logic_error);
    // Entries were only exchanged: all three are still there.
    EXPECT_TRUE(list.Contains(owned[0].get()));
    EXPECT_TRUE(list.Contains(owned[1].get()));
    EXPECT_TRUE(list.Contains(owned[2].get()));
    EXPECT_EQ(list.Count(), 3);
}

TEST_F(ObjListTest, CallbackThatRemovesEntriesMakesTheWalkFail)
{
    Fill({"a", "b", "c"});
    // Each call deletes the last entry, so after two calls one entry is left. The walk then goes
    // on to index 2 and throws, instead of stopping at the reduced count.
    EXPECT_THROW(list.Apply(CTApplyProcO([&](TObject *, void *) { list.Delete(list.Count() - 1); }), nullptr),
                 std::out_of_range);
    EXPECT_EQ(list.Count(), 1);
}

TEST_F(ObjListTest, NullCallbacksAreRejected)
{
    Fill({"a"});
    // Each null form is refused before any call, and the entry stays.
    EXPECT_THROW(list.Apply(CTApplyProc(nullptr), nullptr), std::invalid_argument);
    EXPECT_THROW(list.Apply(CTApplyProcO(), nullptr), std::invalid_argument);
    EXPECT_THROW(list.Search(CTSearchProc(nullptr), nullptr), std::invalid_argument);
    EXPECT_THROW(list.SearchIndex2(CTSearchProcO2(), nullptr, nullptr), std::invalid_argument);
    EXPECT_THROW(list.Filter(CTSearchProc(nullptr), nullptr), std::invalid_argument);
    EXPECT_THROW(list.Sort(CTSortProc(nullptr)), std::invalid_argument);
    EXPECT_THROW(list.Sort2(CTSortProcO2(), nullptr), std::invalid_argument);
    EXPECT_EQ(Keys(list), "a");
}

TEST_F(ObjListTest, AnyCallableIsAccepted)
{
    Fill({"c", "a", "b"});
    std::string a = "a", b = "b";
    int calls = 0;
    // Captureless lambdas take the plain form, capturing ones the bound form.
    list.Apply([](TObject *, void *n) { ++*static_cast<int *>(n); }, &calls);
    list.Apply([&calls](TObject *, void *) { ++calls; }, nullptr);
    list.Apply2([](TObject *, void *n, void *) { ++*static_cast<int *>(n); }, &calls, nullptr);
    EXPECT_EQ(calls, 9);
    auto is = [](TObject *o, void *k) { return KeyOf(o) == *static_cast<std::string *>(k); };
    auto isEither = [](TObject *o, void *k1, void *k2) {
        return KeyOf(o) == *static_cast<std::string *>(k1) || KeyOf(o) == *static_cast<std::string *>(k2);
    };
    EXPECT_EQ(list.Search(is, &b), list[2]);
    EXPECT_EQ(list.SearchIndex(is, &a), 1);
    // Searching "cab" for "b" or "a" finds "a" at index 1 first.
    EXPECT_EQ(list.Search2(isEither, &b, &a), list[1]);
    EXPECT_EQ(list.SearchIndex2(isEither, &b, &b), 2);
    // The filtered list is a temporary unique_ptr that lives until the end of the expression, so
    // dereferencing it here is fine.
    EXPECT_EQ(Keys(*list.Filter(is, &a)), "a");
    EXPECT_EQ(Keys(*list.Filter2(isEither, &a, &b)), "ab");
    list.Sort([](TObject *x, TObject *y) { return KeyOf(x) < KeyOf(y); });
    EXPECT_EQ(Keys(list), "abc");
    bool descending = true;
    list.Sort2([](TObject *x, TObject *y, void *d) { return PlainLessOrGreater(x, y, d); }, &descending);
    EXPECT_EQ(Keys(list), "cba");
    // A temporary std::function and a stored one.
    list.Sort(CTSortProcO(PlainLess));
    EXPECT_EQ(Keys(list), "abc");
    const CTSearchProcO stored = is;
    EXPECT_EQ(list.SearchIndex(stored, &b), 1);
    // A bare nullptr is also accepted by the overloads and refused like the typed nulls above.
    EXPECT_THROW(list.Apply(nullptr, nullptr), std::invalid_argument);
}
