// The verification screen's count-down: 60 s in which "Resend code" is refused; at 0 a press
// clears the cells, starts the count-down again and asks for a new code.
export const OTP_SECONDS = 60;

export function createOtpCountdown(onTick: (remaining: number) => void) {
  let remaining = OTP_SECONDS;
  let timer: ReturnType<typeof setInterval> | null = null;
  const start = () => {
    if (timer) clearInterval(timer);
    remaining = OTP_SECONDS;
    onTick(remaining);
    timer = setInterval(() => {
      remaining = Math.max(0, remaining - 1);
      onTick(remaining);
      if (remaining === 0 && timer) {
        clearInterval(timer);
        timer = null;
      }
    }, 1000);
  };
  start();
  return {
    remaining: () => remaining,
    // Answers whether the resend went ahead.
    resend(restartAndRequest: () => void): boolean {
      if (remaining > 0) return false;
      start();
      restartAndRequest();
      return true;
    },
    stop(): void {
      if (timer) clearInterval(timer);
      timer = null;
    },
  };
}
