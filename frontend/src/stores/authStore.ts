import { createStore } from 'zustand/vanilla';

import { hookFor } from './hook';

export interface SignInForm {
  loading: boolean;
  isValid: boolean;
  error: string;
  email: string;
  emailError: boolean;
  password: string;
  passwordError: boolean;
}

export interface SignUpForm extends SignInForm {
  username: string;
  usernameError: boolean;
}

export interface AuthStore {
  signIn: SignInForm;
  signUp: SignUpForm;
  onboardingStep: number;
  setSignInField<K extends keyof SignInForm>(name: K, value: SignInForm[K]): void;
  setSignInState(fields: Partial<SignInForm>): void;
  resetSignIn(): void;
  setSignUpField<K extends keyof SignUpForm>(name: K, value: SignUpForm[K]): void;
  setSignUpState(fields: Partial<SignUpForm>): void;
  resetSignUp(): void;
  setOnboardingStep(step: number): void;
  nextOnboardingStep(): void;
  prevOnboardingStep(): void;
  resetOnboarding(): void;
  reset(): void;
}

const signInForm = (): SignInForm => ({
  loading: false,
  isValid: false,
  error: '',
  email: '',
  emailError: false,
  password: '',
  passwordError: false,
});

const signUpForm = (): SignUpForm => ({ ...signInForm(), username: '', usernameError: false });

export const authStore = createStore<AuthStore>()((set) => ({
  signIn: signInForm(),
  signUp: signUpForm(),
  onboardingStep: 0,
  setSignInField: (name, value) => set((state) => ({ signIn: { ...state.signIn, [name]: value } })),
  setSignInState: (fields) => set((state) => ({ signIn: { ...state.signIn, ...fields } })),
  resetSignIn: () => set({ signIn: signInForm() }),
  setSignUpField: (name, value) => set((state) => ({ signUp: { ...state.signUp, [name]: value } })),
  setSignUpState: (fields) => set((state) => ({ signUp: { ...state.signUp, ...fields } })),
  resetSignUp: () => set({ signUp: signUpForm() }),
  setOnboardingStep: (onboardingStep) => set({ onboardingStep }),
  nextOnboardingStep: () => set((state) => ({ onboardingStep: state.onboardingStep + 1 })),
  prevOnboardingStep: () => set((state) => ({ onboardingStep: Math.max(0, state.onboardingStep - 1) })),
  resetOnboarding: () => set({ onboardingStep: 0 }),
  reset: () => set({ signIn: signInForm(), signUp: signUpForm(), onboardingStep: 0 }),
}));

export const useAuthStore = hookFor(authStore);
