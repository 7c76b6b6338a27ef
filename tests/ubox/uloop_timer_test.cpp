#include <libubox/uloop.h>

#include <gtest/gtest.h>

#include <time.h>

#include <deque>
#include <string>
#include <vector>

namespace {

int64_t monotonic_ms()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A timer that logs its name when it fires and may run an action.
struct named_timer {
	uloop_timeout t{};
	const char *name = "";
	std::vector<std::string> *log = nullptr;
	void (*action)(named_timer *) = nullptr;
	int fired = 0;
};

void named_timer_cb(uloop_timeout *t)
{
	auto *n = reinterpret_cast<named_timer *>(t);
	n->fired++;
	if (n->log)
		n->log->push_back(n->name);
	if (n->action)
		n->action(n);
}

void stop_loop(named_timer *) { uloop_cancelled = true; }

class UloopTimer : public ::testing::Test {
protected:
	void SetUp() override { ASSERT_EQ(uloop_init(), 0); }
	void TearDown() override { uloop_done(); }

	// The fixture owns the timers, so that those still pending outlive
	// the uloop_done of TearDown.
	named_timer &make(const char *name, void (*action)(named_timer *) = nullptr)
	{
		named_timer &n = timers.emplace_back();
		n.t.cb = named_timer_cb;
		n.name = name;
		n.log = &log;
		n.action = action;
		return n;
	}

	std::vector<std::string> log;
	std::deque<named_timer> timers;
};

TEST_F(UloopTimer, InitTwiceIsHarmless)
{
	EXPECT_EQ(uloop_init(), 0);
	named_timer &end = make("end", stop_loop);
	uloop_timeout_set(&end.t, 0);
	EXPECT_EQ(uloop_run_timeout(-1), 0);
	EXPECT_EQ(end.fired, 1);
}

TEST_F(UloopTimer, FireInDueOrderEqualDueTimesInArmingOrder)
{
	named_timer &c = make("c"), &a1 = make("a1"), &b = make("b"), &a2 = make("a2");
	named_timer &end = make("end", stop_loop);
	int64_t base = monotonic_ms();
	c.t.due_ms = base + 30;
	a1.t.due_ms = base + 10;
	b.t.due_ms = base + 20;
	a2.t.due_ms = base + 10;
	end.t.due_ms = base + 40;
	for (named_timer *n : {&end, &c, &a1, &b, &a2})
		ASSERT_EQ(uloop_timeout_add(&n->t), 0);

	uloop_run_timeout(-1);
	EXPECT_EQ(log, (std::vector<std::string>{"a1", "a2", "b", "c", "end"}));
}

named_timer *victim;
named_timer *late;

void cancel_victim_and_rearm_late(named_timer *self)
{
	uloop_timeout_set(&late->t, 0);
	if (self->fired == 1) {
		EXPECT_EQ(uloop_timeout_cancel(&victim->t), 0);
		uloop_timeout_set(&self->t, 5);
	}
}

// One callback cancels a timer that is due in the same round, pulls a later
// one forward and re-arms itself.
TEST_F(UloopTimer, CallbackCancelsRearmsAndPullsForward)
{
	named_timer &first = make("first", cancel_victim_and_rearm_late);
	named_timer &second = make("second");
	named_timer &later = make("later");
	named_timer &end = make("end", stop_loop);
	victim = &second;
	late = &later;
	int64_t base = monotonic_ms();
	first.t.due_ms = base;
	second.t.due_ms = base;
	later.t.due_ms = base + 60000;
	end.t.due_ms = base + 50;
	for (named_timer *n : {&first, &second, &later, &end})
		uloop_timeout_add(&n->t);

	uloop_run_timeout(-1);
	EXPECT_EQ(log, (std::vector<std::string>{"first", "later", "first", "later", "end"}));
	EXPECT_FALSE(second.t.pending);
}

void rearm_now(named_timer *self) { uloop_timeout_set(&self->t, 0); }

// A timer re-armed for "now" from its own callback waits for the next round
// instead of keeping the round going forever.
TEST_F(UloopTimer, RearmedTimerWaitsForNextRound)
{
	named_timer &again = make("again", rearm_now);
	uloop_timeout_set(&again.t, 0);
	uloop_run_timeout(0);
	EXPECT_EQ(again.fired, 1);
	uloop_run_timeout(0);
	EXPECT_EQ(again.fired, 2);
	EXPECT_TRUE(again.t.pending);
}

void run_nested(named_timer *) { uloop_run_timeout(0); }

// A callback that runs the loop itself: the timers due with it still fire,
// once each, and none is left pending.
TEST_F(UloopTimer, NestedRunKeepsTimersDueInTheSameRound)
{
	named_timer &outer = make("outer", run_nested), &second = make("second");
	named_timer &third = make("third");
	int64_t base = monotonic_ms();
	for (named_timer *n : {&outer, &second, &third}) {
		n->t.due_ms = base;
		ASSERT_EQ(uloop_timeout_add(&n->t), 0);
	}

	uloop_run_timeout(0);
	EXPECT_EQ(log, (std::vector<std::string>{"outer", "second", "third"}));
	EXPECT_FALSE(second.t.pending);
	EXPECT_FALSE(third.t.pending);
}

// The flag left set by the previous run must not end the next run early.
TEST_F(UloopTimer, FlagClearedOnEntry)
{
	named_timer &end = make("end", stop_loop);
	uloop_timeout_set(&end.t, 0);
	uloop_run_timeout(-1);
	ASSERT_TRUE(uloop_cancelled);

	named_timer &early = make("early"), &end2 = make("end2", stop_loop);
	uloop_timeout_set(&early.t, 0);
	uloop_timeout_set(&end2.t, 20);
	uloop_run_timeout(-1);
	EXPECT_EQ(log, (std::vector<std::string>{"end", "early", "end2"}));
}

TEST_F(UloopTimer, FlagEndsRunBeforeLaterTimers)
{
	named_timer &end = make("end", stop_loop), &after = make("after");
	uloop_timeout_set(&end.t, 10);
	uloop_timeout_set(&after.t, 60000);
	EXPECT_EQ(uloop_run_timeout(-1), 0);
	EXPECT_EQ(end.fired, 1);
	EXPECT_EQ(after.fired, 0);
	EXPECT_TRUE(after.t.pending);
}

// The time limit is the behaviour here, so the bounds are generous.
TEST_F(UloopTimer, RunWithTimeoutReturns)
{
	named_timer &far = make("far");
	uloop_timeout_set(&far.t, 60000);

	int64_t start = monotonic_ms();
	EXPECT_EQ(uloop_run_timeout(0), 0);
	EXPECT_EQ(uloop_run_timeout(100), 0);
	int64_t elapsed = monotonic_ms() - start;
	EXPECT_GE(elapsed, 99);
	EXPECT_LT(elapsed, 10000);
	EXPECT_EQ(far.fired, 0);
}

TEST_F(UloopTimer, DoneDropsPendingTimers)
{
	named_timer &a = make("a"), &b = make("b");
	uloop_timeout_set(&a.t, 0);
	uloop_timeout_set(&b.t, 10);
	uloop_done();
	EXPECT_FALSE(a.t.pending);
	EXPECT_FALSE(b.t.pending);

	ASSERT_EQ(uloop_init(), 0);
	named_timer &end = make("end", stop_loop);
	uloop_timeout_set(&end.t, 30);
	uloop_run_timeout(-1);
	EXPECT_EQ(log, (std::vector<std::string>{"end"}));
}

TEST_F(UloopTimer, CancelAndAddReportPendingState)
{
	named_timer &a = make("a");
	EXPECT_EQ(uloop_timeout_cancel(&a.t), -1);
	EXPECT_EQ(uloop_timeout_set(&a.t, 60000), 0);
	EXPECT_EQ(uloop_timeout_add(&a.t), -1);
	EXPECT_EQ(uloop_timeout_set(&a.t, 60000), 0);
	EXPECT_EQ(uloop_timeout_cancel(&a.t), 0);
	EXPECT_FALSE(a.t.pending);
	EXPECT_EQ(uloop_timeout_cancel(&a.t), -1);
}

} // namespace
