/*
 * Backs the pointer lists with one heap array of TObject pointers whose capacity grows in steps,
 * with index checks that throw. ObjectList first rejects a null callback through Require. It then
 * funnels every callback form into three private templates: FirstIndex for searches, Select for
 * filters and GapSort for sorts. Each of these reads entries through Get, so a list that shrinks
 * under a walk makes Get throw rather than read past the end. ClearAndDestroy and the
 * OwningObjectList removals first take entries out of the array and only then delete them, so a
 * running destructor never finds a freed pointer still listed.
 */
#include "dialogs/ObjList.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

// ---------------------------------------------------------------- TList

void TList::CheckIndex(int Index) const
{
    // Used for reads, writes, deletes and exchanges. Insert checks on its own, because Index ==
    // Count is valid there.
    if (Index < 0 || Index >= v_Count)
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
}

void TList::SetCapacity(int NewCapacity)
{
    // Capacity may not drop below Count, since entries would be lost; capacity 0 (reachable only
    // with Count 0) leaves v_List null.
    if (NewCapacity < v_Count)
        throw std::out_of_range("List capacity out of bounds (" + std::to_string(NewCapacity) + ")");
    if (NewCapacity == v_Capacity)
        return;
    std::unique_ptr<TObject *[]> fresh;
    if (NewCapacity > 0) {
        fresh = std::make_unique<TObject *[]>(static_cast<std::size_t>(NewCapacity));
        // When Count is 0 the old array may be null, and copy_n then copies nothing.
        std::copy_n(v_List.get(), v_Count, fresh.get());
    }
    v_List = std::move(fresh);
    v_Capacity = NewCapacity;
}

void TList::Grow()
{
    constexpr int maxCount = std::numeric_limits<int>::max();
    if (v_Capacity == maxCount)
        throw std::length_error("List is full");
    // Capacities run 0, 4, 8, 12, 16, then grow by half: 24, 36, 54 and so on.
    const int step = v_Capacity < 16 ? 4 : v_Capacity / 2;
    // Near the limit the capacity is clamped to INT_MAX instead of overflowing; the next Grow
    // after that throws length_error.
    SetCapacity(v_Capacity > maxCount - step ? maxCount : v_Capacity + step);
}

void TList::SetCount(int NewCount)
{
    if (NewCount < 0)
        throw std::out_of_range("List count out of bounds (" + std::to_string(NewCount) + ")");
    // Grows to exactly NewCount, not by Grow's steps.
    if (NewCount > v_Capacity)
        SetCapacity(NewCount);
    // Slots past Count may still hold pointers left by Delete or an earlier shrink, so the new
    // tail is nulled explicitly.
    if (NewCount > v_Count)
        std::fill(v_List.get() + v_Count, v_List.get() + NewCount, nullptr);
    v_Count = NewCount;
}

int TList::Add(TObject *Item)
{
    if (v_Count == v_Capacity)
        Grow();
    v_List[v_Count] = Item;
    return v_Count++;
}

void TList::Insert(int Index, TObject *Item)
{
    if (Index < 0 || Index > v_Count)
        throw std::out_of_range("List index out of bounds (" + std::to_string(Index) + ")");
    if (v_Count == v_Capacity)
        Grow();
    TObject **p = v_List.get();
    // Shifts [Index, Count) one slot right into the room Grow guaranteed; Index == Count simply
    // appends.
    std::move_backward(p + Index, p + v_Count, p + v_Count + 1);
    p[Index] = Item;
    ++v_Count;
}

void TList::Delete(int Index)
{
    CheckIndex(Index);
    TObject **p = v_List.get();
    // The slot past the new Count keeps its old pointer until SetCount nulls it on growth.
    std::move(p + Index + 1, p + v_Count, p + Index);
    --v_Count;
}

void TList::Exchange(int Index1, int Index2)
{
    CheckIndex(Index1);
    CheckIndex(Index2);
    std::swap(v_List[Index1], v_List[Index2]);
}

int TList::IndexOf(const TObject *Item) const
{
    // Compares pointers, not contents; a null Item finds the first null entry.
    for (int i = 0; i < v_Count; ++i)
        if (v_List[i] == Item)
            return i;
    return -1;
}

void TList::Clear()
{
    // Unlike SetCount(0), this also frees the array and drops the capacity.
    v_List.reset();
    v_Count = 0;
    v_Capacity = 0;
}

void TList::Pack()
{
    TObject **p = v_List.get();
    // std::remove keeps the order of the others: [a, null, b, null] becomes [a, b] with Count 2
    // and the capacity unchanged.
    v_Count = static_cast<int>(std::remove(p, p + v_Count, nullptr) - p);
}

TObject *TList::Get(int Index) const
{
    CheckIndex(Index);
    return v_List[Index];
}

void TList::Put(int Index, TObject *Item)
{
    CheckIndex(Index);
    v_List[Index] = Item;
}

// ----------------------------------------------------------- ObjectList

void ObjectList::ClearAndDestroy()
{
    // Detach the entries first so that a destructor that looks at this list
    // sees it empty rather than half freed.
    const int n = Count();
    // The copy is needed because Clear frees the array the entries live in.
    std::unique_ptr<TObject *[]> items;
    if (n > 0) {
        items = std::make_unique<TObject *[]>(static_cast<std::size_t>(n));
        std::copy_n(Data(), n, items.get());
    }
    Clear();
    std::unordered_set<TObject *> freed;
    for (int i = 0; i < n; ++i) {
        TObject *obj = items[i];
        // The set makes each object deleted once: for [a, b, a] only a and b are deleted.
        if (obj && freed.insert(obj).second)
            delete obj;
    }
}

void ObjectList::ReleaseList(ObjectList *&pLst)
{
    if (!pLst)
        return;
    // A local copy lets the variable be nulled before the list object itself is deleted.
    ObjectList *lst = pLst;
    lst->ClearAndDestroy();
    pLst = nullptr;
    delete lst;
}

void ObjectList::ReleaseList(std::unique_ptr<ObjectList> &pLst)
{
    if (!pLst)
        return;
    pLst->ClearAndDestroy();
    pLst.reset();
}

void ObjectList::AddObjects(const TList *pLst)
{
    if (!pLst)
        throw std::invalid_argument("AddObjects: no list given");
    const int n = pLst->Count();
    if (n == 0)
        return;
    const int old = Count();
    // Checked before adding, since old + n could overflow int.
    if (n > std::numeric_limits<int>::max() - old)
        throw std::length_error("List is full");
    // For a self-append of [a, b], SetCount(4) gives [a, b, null, null] and the copy then yields
    // [a, b, a, b].
    SetCount(old + n);
    // pLst may be this list: its first n entries are still in place.
    std::copy_n(DataOf(*pLst), n, Data() + old);
}

namespace {

template <typename F> void Require(const F &pMtd)
{
    // Both function pointers and std::function test false when empty.
    if (!pMtd)
        throw std::invalid_argument("ObjectList: no callback given");
}

} // namespace

template <typename Pred> int ObjectList::FirstIndex(Pred pred)
{
    const int n = Count();
    for (int i = 0; i < n; ++i)
        if (pred(Get(i)))
            return i;
    return -1;
}

template <typename Pred> std::unique_ptr<ObjectList> ObjectList::Select(Pred pred)
{
    auto result = std::make_unique<ObjectList>();
    const int n = Count();
    for (int i = 0; i < n; ++i) {
        TObject *obj = Get(i);
        // Matches keep the source order; the new list holds the same pointers, not copies.
        if (pred(obj))
            result->Add(obj);
    }
    return result;
}

template <typename Less> void ObjectList::GapSort(Less less)
{
    const int n = Count();
    if (n <= 1)
        return;
    // The gap halves each round; for n = 10 the rounds use gaps 5, 2 and 1, and the outer loop
    // ends after gap 1.
    int gap = n;
    do {
        gap /= 2;
        bool exchanged;
        // Each chain of entries a gap apart is bubble sorted, which a strict
        // ordering finishes in at most n passes plus one quiet pass.
        int passes = 0;
        do {
            if (++passes > n + 1)
                throw std::logic_error("ObjectList::Sort: callback is not a strict ordering");
            exchanged = false;
            // The bound keeps i + gap below n. Equal entries are never exchanged under a strict
            // ordering, which is what lets a pass end with exchanged still false.
            for (int i = 0; i <= n - gap - 1; ++i) {
                if (less(Get(i + gap), Get(i))) {
                    Exchange(i, i + gap);
                    exchanged = true;
                }
            }
        } while (exchanged);
    } while (gap > 1);
}

void ObjectList::Apply(CTApplyProc pMtd, void *pData)
{
    Require(pMtd);
    const int n = Count();
    // Count is read once; entries added during the walk are not visited.
    for (int i = 0; i < n; ++i)
        pMtd(Get(i), pData);
}

void ObjectList::Apply(const CTApplyProcO &pMtd, void *pData)
{
    Require(pMtd);
    const int n = Count();
    for (int i = 0; i < n; ++i)
        pMtd(Get(i), pData);
}

void ObjectList::Apply2(CTApplyProc2 pMtd, void *pData1, void *pData2)
{
    Require(pMtd);
    const int n = Count();
    for (int i = 0; i < n; ++i)
        pMtd(Get(i), pData1, pData2);
}

void ObjectList::Apply2(const CTApplyProcO2 &pMtd, void *pData1, void *pData2)
{
    Require(pMtd);
    const int n = Count();
    for (int i = 0; i < n; ++i)
        pMtd(Get(i), pData1, pData2);
}

TObject *ObjectList::Search(CTSearchProc pMtd, void *pData)
{
    const int i = SearchIndex(pMtd, pData);
    // A null result cannot tell a match on a null entry from no match; SearchIndex tells them
    // apart by returning -1 only for no match.
    return i < 0 ? nullptr : Get(i);
}

TObject *ObjectList::Search(const CTSearchProcO &pMtd, void *pData)
{
    const int i = SearchIndex(pMtd, pData);
    return i < 0 ? nullptr : Get(i);
}

TObject *ObjectList::Search2(CTSearchProc2 pMtd, void *pData1, void *pData2)
{
    const int i = SearchIndex2(pMtd, pData1, pData2);
    return i < 0 ? nullptr : Get(i);
}

TObject *ObjectList::Search2(const CTSearchProcO2 &pMtd, void *pData1, void *pData2)
{
    const int i = SearchIndex2(pMtd, pData1, pData2);
    return i < 0 ? nullptr : Get(i);
}

int ObjectList::SearchIndex(CTSearchProc pMtd, void *pData)
{
    Require(pMtd);
    return FirstIndex([&](TObject *o) { return pMtd(o, pData); });
}

int ObjectList::SearchIndex(const CTSearchProcO &pMtd, void *pData)
{
    Require(pMtd);
    return FirstIndex([&](TObject *o) { return pMtd(o, pData); });
}

int ObjectList::SearchIndex2(CTSearchProc2 pMtd, void *pData1, void *pData2)
{
    Require(pMtd);
    return FirstIndex([&](TObject *o) { return pMtd(o, pData1, pData2); });
}

int ObjectList::SearchIndex2(const CTSearchProcO2 &pMtd, void *pData1, void *pData2)
{
    Require(pMtd);
    return FirstIndex([&](TObject *o) { return pMtd(o, pData1, pData2); });
}

std::unique_ptr<ObjectList> ObjectList::Filter(CTSearchProc pMtd, void *pData)
{
    Require(pMtd);
    return Select([&](TObject *o) { return pMtd(o, pData); });
}

std::unique_ptr<ObjectList> ObjectList::Filter(const CTSearchProcO &pMtd, void *pData)
{
    Require(pMtd);
    return Select([&](TObject *o) { return pMtd(o, pData); });
}

std::unique_ptr<ObjectList> ObjectList::Filter2(CTSearchProc2 pMtd, void *pData1, void *pData2)
{
    Require(pMtd);
    return Select([&](TObject *o) { return pMtd(o, pData1, pData2); });
}

std::unique_ptr<ObjectList> ObjectList::Filter2(const CTSearchProcO2 &pMtd, void *pData1, void *pData2)
{
    Require(pMtd);
    return Select([&](TObject *o) { return pMtd(o, pData1, pData2); });
}

void ObjectList::Sort(CTSortProc pMtd)
{
    Require(pMtd);
    // Each overload wraps its callback in a two-argument lambda so that GapSort handles one form.
    GapSort([&](TObject *a, TObject *b) { return pMtd(a, b); });
}

void ObjectList::Sort(const CTSortProcO &pMtd)
{
    Require(pMtd);
    GapSort([&](TObject *a, TObject *b) { return pMtd(a, b); });
}

void ObjectList::Sort2(CTSortProc2 pMtd, void *pData)
{
    Require(pMtd);
    GapSort([&](TObject *a, TObject *b) { return pMtd(a, b, pData); });
}

void ObjectList::Sort2(const CTSortProcO2 &pMtd, void *pData)
{
    Require(pMtd);
    GapSort([&](TObject *a, TObject *b) { return pMtd(a, b, pData); });
}

// ----------------------------------------------------- OwningObjectList

void OwningObjectList::Delete(int Index)
{
    // Get's index check runs first, so a bad index throws before anything is taken. The unique_ptr
    // deletes the entry at scope end, after the slot is gone, and does nothing for a null entry.
    const std::unique_ptr<TObject> entry(Get(Index));
    v_items.Delete(Index);
}

void OwningObjectList::Put(int Index, TObject *Item)
{
    TObject *old = Get(Index);
    v_items.Put(Index, Item);
    // Putting the same pointer back must not free an entry that is still listed.
    if (old != Item)
        delete old;
}

void OwningObjectList::SetCount(int NewCount)
{
    // Growing, an unchanged count and negative counts (which throw in TList) free nothing, so they
    // go straight to the inner list.
    if (NewCount < 0 || NewCount >= Count()) {
        v_items.SetCount(NewCount);
        return;
    }
    // The dropped entries leave the list before they are freed, so a
    // destructor that looks at this list sees them gone.
    const int n = Count() - NewCount;
    // With Count 5, SetCount(2) copies the entries at 2, 3 and 4, shrinks the list, then deletes
    // those three.
    std::unique_ptr<TObject *[]> dropped = std::make_unique<TObject *[]>(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        dropped[static_cast<std::size_t>(i)] = Get(NewCount + i);
    v_items.SetCount(NewCount);
    for (int i = 0; i < n; ++i)
        delete dropped[static_cast<std::size_t>(i)];
}
