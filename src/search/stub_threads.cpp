// Placeholder until the threads, pool and worker land; replaced, not extended.
#include <cstdlib>

#include "search/thread_pool.h"

namespace QV_NS {

void WorkerDeleter::operator()(Search::Worker*) const { std::abort(); }
// The three counters are const members without default values, so they have to be set in the
// initialiser list even though the body aborts.
Thread::Thread(const Search::SharedState&, std::unique_ptr<Search::ISearchManager>, size_t i, size_t in, size_t nc,
               OptionalThreadToNumaNodeBinder)
    : index(i), index_in_node(in), node_thread_count(nc) { std::abort(); }
Thread::~Thread() {}
void Thread::run_job(std::function<void()>) { std::abort(); }
void Thread::wait_until_idle() { std::abort(); }
void Thread::start_searching() { std::abort(); }
void Thread::clear_worker() { std::abort(); }
// Inside the class, exit names the member flag and hides the library function of that name.
void Thread::idle_loop() {
    exit = searching = false;
    std::abort();
}
// Does nothing itself, so an empty pool can still be destroyed without ending the process.
ThreadPool::~ThreadPool() {}
void ThreadPool::set(const NumaConfig&, Search::SharedState, const Search::SearchManager::UpdateContext&) { std::abort(); }
void ThreadPool::clear() { std::abort(); }
void ThreadPool::start_thinking(const Position&, StateListPtr&, Search::LimitsType) { std::abort(); }
void ThreadPool::wait_for_non_main_threads() { std::abort(); }
void ThreadPool::ensure_node_replicas() { std::abort(); }
uint64_t ThreadPool::nodes_searched() const { std::abort(); }

namespace Search {
// Takes the first entry of the history map without looking at nn, so the map must hold at least
// one entry before a worker is built.
Worker::Worker(const SharedState& s, std::unique_ptr<ISearchManager>, size_t ti, size_t nti, size_t ntc, size_t nn)
    : shared_histories(s.shared_histories.begin()->second), thread_index(ti), numa_thread_index(nti),
      numa_thread_count(ntc), numa_node(nn), options(s.options), threads(s.threads), tt(s.tt),
      networks(s.networks) { std::abort(); }
void Worker::clear() { std::abort(); }
}  // namespace Search

}  // namespace QV_NS
