#pragma once

#include <cassert>
#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

// Entries of our lists are pointers to TObject, the common root of every
// class a list may own. C++ cannot delete through a void*, so an owning
// list needs a type with a virtual destructor: deleting a TObject* then runs
// the destructor of the real class. Classes kept in an ObjectList derive
// from TObject (directly or through TList, so lists can hold lists).
class TObject
{
public:
    TObject() = default;
    TObject(const TObject &) = default;
    TObject &operator=(const TObject &) = default;
    virtual ~TObject() = default;
};

// Plain list of object pointers. It never owns what it points to; entries
// may be null. Every index is checked: a bad one throws std::out_of_range.
class TList : public TObject
{
public:
    TList() = default;
    ~TList() override = default;
    // A list of references is not copied by accident (ownership would blur).
    TList(const TList &) = delete;
    TList &operator=(const TList &) = delete;

    int Count() const { return v_Count; }
    // Growing appends null entries; shrinking drops the tail (not freed).
    void SetCount(int NewCount);
    int Capacity() const { return v_Capacity; }
    // Throws std::out_of_range when below Count.
    void SetCapacity(int NewCapacity);

    int Add(TObject *Item);                 // index of the new entry
    void Insert(int Index, TObject *Item);  // 0 <= Index <= Count
    void Delete(int Index);                 // removes the entry, frees nothing
    void Exchange(int Index1, int Index2);
    int IndexOf(const TObject *Item) const; // first index, -1 when absent
    void Clear();                           // Count and capacity 0
    void Pack();                            // removes the null entries

    TObject *Get(int Index) const;
    void Put(int Index, TObject *Item);
    // Get as the class the holder stores, so the cast lives in one place
    // (T may be const). Debug builds check that the entry really is a T.
    template <class T> T *At(int Index) const
    {
        static_assert(std::is_base_of_v<TObject, std::remove_const_t<T>>, "list entries are TObjects");
        TObject *obj = Get(Index);
        assert(!obj || dynamic_cast<T *>(obj));
        return static_cast<T *>(obj);
    }
    TObject *operator[](int Index) const { return Get(Index); }

protected:
    // Raw access for bulk copies; [0, Count) is valid.
    TObject **Data() { return v_List.get(); }
    static TObject *const *DataOf(const TList &Lst) { return Lst.v_List.get(); }

private:
    void CheckIndex(int Index) const;
    void Grow();

    std::unique_ptr<TObject *[]> v_List;
    int v_Count = 0;
    int v_Capacity = 0;
};

class ObjectList;

// Callbacks: a plain function and a bound form ("O") that carries its
// object (a method bound with std::bind_front or a capturing lambda). The
// visited entry comes first, then the caller's data, passed unchanged.
// Any other callable may be passed as well: a captureless lambda goes to
// the plain form, anything else is wrapped in the bound form. A null
// callback throws std::invalid_argument.
using CTApplyProc = void (*)(TObject *pObj, void *pData);
using CTApplyProcO = std::function<void(TObject *pObj, void *pData)>;
using CTApplyProc2 = void (*)(TObject *pObj, void *pData1, void *pData2);
using CTApplyProcO2 = std::function<void(TObject *pObj, void *pData1, void *pData2)>;
using CTSearchProc = bool (*)(TObject *pObj, void *pData);
using CTSearchProcO = std::function<bool(TObject *pObj, void *pData)>;
using CTSearchProc2 = bool (*)(TObject *pObj, void *pData1, void *pData2);
using CTSearchProcO2 = std::function<bool(TObject *pObj, void *pData1, void *pData2)>;
// True when pObj1 must stand before pObj2; must be false for equal entries.
using CTSortProc = bool (*)(TObject *pObj1, TObject *pObj2);
using CTSortProcO = std::function<bool(TObject *pObj1, TObject *pObj2)>;
using CTSortProc2 = bool (*)(TObject *pObj1, TObject *pObj2, void *pData);
using CTSortProcO2 = std::function<bool(TObject *pObj1, TObject *pObj2, void *pData)>;

// A pointer list with walk, search, sort and filter operations. Destroying
// it frees only its array; a holder that owns the entries frees them with
// ClearAndDestroy or ReleaseList. Lists made by Filter or AddObjects share
// their entries with the source and are destroyed plainly.
// Walks read Count once; a callback that adds or removes entries of the
// list it walks makes the walk throw std::out_of_range.
class ObjectList : public TList
{
public:
    ObjectList() = default;

    // Deletes every entry (null ones are skipped), then clears the list.
    // An object listed more than once is deleted once: a list that was
    // given its own entries by AddObjects would otherwise free twice.
    void ClearAndDestroy();
    // Frees the entries and the list, and sets the variable to null first.
    // Does nothing for a null variable.
    static void ReleaseList(ObjectList *&pLst);
    static void ReleaseList(std::unique_ptr<ObjectList> &pLst);

    // Appends pLst's entries in one block (pLst may be this list).
    // Throws std::invalid_argument for a null pLst.
    void AddObjects(const TList *pLst);
    bool Contains(const TObject *pObj) const { return IndexOf(pObj) >= 0; }

    void Apply(CTApplyProc pMtd, void *pData);
    void Apply(const CTApplyProcO &pMtd, void *pData);
    void Apply2(CTApplyProc2 pMtd, void *pData1, void *pData2);
    void Apply2(const CTApplyProcO2 &pMtd, void *pData1, void *pData2);

    TObject *Search(CTSearchProc pMtd, void *pData);
    TObject *Search(const CTSearchProcO &pMtd, void *pData);
    TObject *Search2(CTSearchProc2 pMtd, void *pData1, void *pData2);
    TObject *Search2(const CTSearchProcO2 &pMtd, void *pData1, void *pData2);

    int SearchIndex(CTSearchProc pMtd, void *pData);
    int SearchIndex(const CTSearchProcO &pMtd, void *pData);
    int SearchIndex2(CTSearchProc2 pMtd, void *pData1, void *pData2);
    int SearchIndex2(const CTSearchProcO2 &pMtd, void *pData1, void *pData2);

    // The caller owns the new list but not its entries.
    std::unique_ptr<ObjectList> Filter(CTSearchProc pMtd, void *pData);
    std::unique_ptr<ObjectList> Filter(const CTSearchProcO &pMtd, void *pData);
    std::unique_ptr<ObjectList> Filter2(CTSearchProc2 pMtd, void *pData1, void *pData2);
    std::unique_ptr<ObjectList> Filter2(const CTSearchProcO2 &pMtd, void *pData1, void *pData2);

    // In-place diminishing-gap exchange sort; not stable, allocates nothing.
    // A callback that answers true for equal entries would make the passes
    // run forever: after more passes than any strict ordering needs, the
    // sort throws std::logic_error (entries are only ever exchanged, none
    // is lost).
    void Sort(CTSortProc pMtd);
    void Sort(const CTSortProcO &pMtd);
    void Sort2(CTSortProc2 pMtd, void *pData);
    void Sort2(const CTSortProcO2 &pMtd, void *pData);

    // Lambdas and other callables (see the callback types above).
    template <typename F>
        requires std::is_constructible_v<CTApplyProcO, F>
    void Apply(F &&pMtd, void *pData)
    {
        Dispatch<CTApplyProc, CTApplyProcO>(std::forward<F>(pMtd), [&](const auto &m) { Apply(m, pData); });
    }
    template <typename F>
        requires std::is_constructible_v<CTApplyProcO2, F>
    void Apply2(F &&pMtd, void *pData1, void *pData2)
    {
        Dispatch<CTApplyProc2, CTApplyProcO2>(std::forward<F>(pMtd), [&](const auto &m) { Apply2(m, pData1, pData2); });
    }
    template <typename F>
        requires std::is_constructible_v<CTSearchProcO, F>
    TObject *Search(F &&pMtd, void *pData)
    {
        return Dispatch<CTSearchProc, CTSearchProcO>(std::forward<F>(pMtd),
                                                     [&](const auto &m) { return Search(m, pData); });
    }
    template <typename F>
        requires std::is_constructible_v<CTSearchProcO2, F>
    TObject *Search2(F &&pMtd, void *pData1, void *pData2)
    {
        return Dispatch<CTSearchProc2, CTSearchProcO2>(std::forward<F>(pMtd),
                                                       [&](const auto &m) { return Search2(m, pData1, pData2); });
    }
    template <typename F>
        requires std::is_constructible_v<CTSearchProcO, F>
    int SearchIndex(F &&pMtd, void *pData)
    {
        return Dispatch<CTSearchProc, CTSearchProcO>(std::forward<F>(pMtd),
                                                     [&](const auto &m) { return SearchIndex(m, pData); });
    }
    template <typename F>
        requires std::is_constructible_v<CTSearchProcO2, F>
    int SearchIndex2(F &&pMtd, void *pData1, void *pData2)
    {
        return Dispatch<CTSearchProc2, CTSearchProcO2>(
            std::forward<F>(pMtd), [&](const auto &m) { return SearchIndex2(m, pData1, pData2); });
    }
    template <typename F>
        requires std::is_constructible_v<CTSearchProcO, F>
    std::unique_ptr<ObjectList> Filter(F &&pMtd, void *pData)
    {
        return Dispatch<CTSearchProc, CTSearchProcO>(std::forward<F>(pMtd),
                                                     [&](const auto &m) { return Filter(m, pData); });
    }
    template <typename F>
        requires std::is_constructible_v<CTSearchProcO2, F>
    std::unique_ptr<ObjectList> Filter2(F &&pMtd, void *pData1, void *pData2)
    {
        return Dispatch<CTSearchProc2, CTSearchProcO2>(std::forward<F>(pMtd),
                                                       [&](const auto &m) { return Filter2(m, pData1, pData2); });
    }
    template <typename F>
        requires std::is_constructible_v<CTSortProcO, F>
    void Sort(F &&pMtd)
    {
        Dispatch<CTSortProc, CTSortProcO>(std::forward<F>(pMtd), [&](const auto &m) { Sort(m); });
    }
    template <typename F>
        requires std::is_constructible_v<CTSortProcO2, F>
    void Sort2(F &&pMtd, void *pData)
    {
        Dispatch<CTSortProc2, CTSortProcO2>(std::forward<F>(pMtd), [&](const auto &m) { Sort2(m, pData); });
    }

private:
    // Hands a callable to the plain overload when it converts to a function
    // pointer, else to the bound one, as an lvalue so that the exact
    // overload is chosen.
    template <typename Plain, typename Bound, typename F, typename Call>
    static decltype(auto) Dispatch(F &&f, Call call)
    {
        if constexpr (std::is_convertible_v<F, Plain>) {
            const Plain plain = f;
            return call(plain);
        } else {
            const Bound bound(std::forward<F>(f));
            return call(bound);
        }
    }

    template <typename Pred> int FirstIndex(Pred pred);
    template <typename Pred> std::unique_ptr<ObjectList> Select(Pred pred);
    template <typename Less> void GapSort(Less less);
};

// A list that owns its entries: they are freed with the list, and its
// removal operations (Delete, Put, Clear, a smaller count) free what they
// remove. Hold one by value or in a std::unique_ptr where a holder would
// otherwise call ClearAndDestroy or ReleaseList by hand.
// It holds an ObjectList rather than being one, so that it cannot be handed
// on as a list whose removals free nothing: Items() is a read-only view for
// code that takes a list, and the walk, search, sort and filter operations
// are offered here with the ObjectList's overloads.
// Each entry is listed once; only ClearAndDestroy (and so the destructor)
// copes with an entry listed twice.
class OwningObjectList : public TObject
{
public:
    OwningObjectList() = default;
    ~OwningObjectList() override { v_items.ClearAndDestroy(); }
    OwningObjectList(const OwningObjectList &) = delete;
    OwningObjectList &operator=(const OwningObjectList &) = delete;

    const ObjectList &Items() const { return v_items; }

    int Count() const { return v_items.Count(); }
    int Capacity() const { return v_items.Capacity(); }
    void SetCapacity(int NewCapacity) { v_items.SetCapacity(NewCapacity); }
    TObject *Get(int Index) const { return v_items.Get(Index); }
    TObject *operator[](int Index) const { return v_items.Get(Index); }
    template <class T> T *At(int Index) const { return v_items.At<T>(Index); }
    int IndexOf(const TObject *Item) const { return v_items.IndexOf(Item); }
    bool Contains(const TObject *pObj) const { return v_items.Contains(pObj); }

    // Adds an entry the list then owns.
    int Add(TObject *Item) { return v_items.Add(Item); }
    // As Add; should adding fail (no memory), the entry is freed rather than
    // lost.
    template <class T> T *Add(std::unique_ptr<T> Item)
    {
        static_assert(std::is_base_of_v<TObject, T>, "list entries are TObjects");
        v_items.Add(Item.get());
        return Item.release();
    }
    void Insert(int Index, TObject *Item) { v_items.Insert(Index, Item); }
    void Exchange(int Index1, int Index2) { v_items.Exchange(Index1, Index2); }
    void Pack() { v_items.Pack(); }
    // Appends pLst's entries, which this list then owns as well. Another
    // owning list, or the view of one (Items(), through any base pointer),
    // is refused with std::invalid_argument: its entries would be freed by
    // both lists. This list itself is taken.
    void AddObjects(const TList *pLst)
    {
        if (dynamic_cast<const TOwnedItems *>(pLst) && pLst != &v_items)
            throw std::invalid_argument("AddObjects: the entries of another owning list are that list's");
        v_items.AddObjects(pLst);
    }
    void AddObjects(const OwningObjectList *pLst) { AddObjects(pLst ? &pLst->v_items : nullptr); }

    // Removes the entry and frees it.
    void Delete(int Index);
    // Replaces the entry and frees the one it replaces (unless it is Item).
    // The slot holds Item before the old entry's destructor runs.
    void Put(int Index, TObject *Item);
    // Frees every entry; as ClearAndDestroy.
    void Clear() { ClearAndDestroy(); }
    void ClearAndDestroy() { v_items.ClearAndDestroy(); }
    // Growing appends null entries; shrinking frees the entries dropped.
    void SetCount(int NewCount);

    // The walks, searches, sorts and filters of ObjectList; a filtered list
    // shares its entries with this one.
    template <typename... A> void Apply(A &&...Args) { v_items.Apply(std::forward<A>(Args)...); }
    template <typename... A> void Apply2(A &&...Args) { v_items.Apply2(std::forward<A>(Args)...); }
    template <typename... A> TObject *Search(A &&...Args) { return v_items.Search(std::forward<A>(Args)...); }
    template <typename... A> TObject *Search2(A &&...Args) { return v_items.Search2(std::forward<A>(Args)...); }
    template <typename... A> int SearchIndex(A &&...Args) { return v_items.SearchIndex(std::forward<A>(Args)...); }
    template <typename... A> int SearchIndex2(A &&...Args) { return v_items.SearchIndex2(std::forward<A>(Args)...); }
    template <typename... A> std::unique_ptr<ObjectList> Filter(A &&...Args)
    {
        return v_items.Filter(std::forward<A>(Args)...);
    }
    template <typename... A> std::unique_ptr<ObjectList> Filter2(A &&...Args)
    {
        return v_items.Filter2(std::forward<A>(Args)...);
    }
    template <typename... A> void Sort(A &&...Args) { v_items.Sort(std::forward<A>(Args)...); }
    template <typename... A> void Sort2(A &&...Args) { v_items.Sort2(std::forward<A>(Args)...); }

private:
    // The entries of an owning list, told apart from any other list by type.
    class TOwnedItems final : public ObjectList
    {};

    TOwnedItems v_items;
};
